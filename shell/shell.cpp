/*
 * Routes the exit click through the main window's own close.
 */
#include "shell/shell.h"

namespace velquora::shell {

void Handlers::退出按钮被单击() const { u_.主窗口.close(); }

}  // namespace velquora::shell
