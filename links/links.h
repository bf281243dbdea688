// The website and forum menu items. The two addresses are fixed when the
// program is built (see links/addresses.h.in and the VELQUORA_*_URL cache
// variables).
#pragma once

#include "platform/units.h"

namespace velquora::links {

const char* websiteAddress();
const char* forumAddress();

class Handlers {
public:
    explicit Handlers(const platform::Units& units) : u_(units) {}

    // Menu item "访问官方网站" chosen.
    void 访问官方网站() const;
    // Menu item "访问官方论坛" chosen.
    void 访问官方论坛() const;

private:
    platform::Units u_;
};

}  // namespace velquora::links
