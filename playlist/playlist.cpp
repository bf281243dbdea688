/*
 * Passes the list box's own selection back to it for deletion, or empties it.
 */
#include "playlist/playlist.h"

namespace velquora::playlist {

void Handlers::从列表中删除选中项按钮被单击() const {
    const int selected = u_.列表框1.currentSelection();
    u_.列表框1.deleteRow(selected);
}

void Handlers::清空播放列表按钮被单击() const { u_.列表框1.clear(); }

}  // namespace velquora::playlist
