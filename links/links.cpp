/*
 * Each menu handler fetches its configured address and hands it to the 打开地址 unit, reporting no
 * result.
 */
#include "links/links.h"

#include "links/addresses.h"

namespace velquora::links {

const char* websiteAddress() { return config::kWebsite; }
const char* forumAddress() { return config::kForum; }

void Handlers::访问官方网站() const { u_.打开地址.open(websiteAddress()); }
void Handlers::访问官方论坛() const { u_.打开地址.open(forumAddress()); }

}  // namespace velquora::links
