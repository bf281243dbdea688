// Runs under Wine: the tag texts of tag_text_cases.h read by the Windows
// build, whose GB18030 comes from the system's code pages.
//
//   velquora_text_probe    prints each case that reads wrong; exit status 0
//                          when none does
#include <cstdio>
#include <string>

#include "platform/text/text.h"
#include "tests/windows/tag_text_cases.h"

int main() {
    using namespace velquora::text;
    int faults = 0, checked = 0;
    auto check = [&](const cases::TagCase& c) {
        const std::string fromFile = tagText(c.bytes);
        const std::string fromLibrary = tagText(latin1ToUtf8(c.bytes), TagText::kFromLibrary);
        ++checked;
        if (fromFile != c.utf8 || fromLibrary != c.utf8) {
            std::printf("FAIL: %s read as %s (from a library: %s)\n", c.utf8, fromFile.c_str(),
                        fromLibrary.c_str());
            ++faults;
        }
    };
    for (const cases::TagCase& c : cases::kGbk) check(c);
    for (const cases::TagCase& c : cases::kLatin1) check(c);
    if (faults == 0) std::printf("tag texts: %d read right\n", checked);
    return faults == 0 ? 0 : 1;
}
