// Editing the playlist box: delete the selected row, clear every row.
// UI thread only; no arguments, no state between calls.
#pragma once

#include "platform/units.h"

namespace velquora::playlist {

class Handlers {
public:
    explicit Handlers(const platform::Units& units) : u_(units) {}

    // Click on 从列表中删除选中项按钮. With no row selected the list box's
    // no-selection value is passed on and nothing is removed.
    void 从列表中删除选中项按钮被单击() const;
    // Click on 清空播放列表按钮.
    void 清空播放列表按钮被单击() const;

private:
    platform::Units u_;
};

}  // namespace velquora::playlist
