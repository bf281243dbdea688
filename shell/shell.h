// The program's own handler: the click on 退出按钮.
#pragma once

#include "platform/units.h"

namespace velquora::shell {

class Handlers {
public:
    explicit Handlers(const platform::Units& units) : u_(units) {}

    // Click on 退出按钮: asks the main window to close; the event loop then
    // ends and the process exits with status 0.
    void 退出按钮被单击() const;

private:
    platform::Units u_;
};

}  // namespace velquora::shell
