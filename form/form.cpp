/*
 * Holds the main window as constant tables and answers lookups over them. The tables refer to each
 * other by text: a wiring row names its source by unit name or menu caption, and an
 * accessible-name row names its unit and heading. The lookups compare these strings exactly, so a
 * renamed entry has to change in every table that mentions it. Client size and reading order are
 * worked out from the unit table on each call. The references, spans and unit pointers handed out
 * point into these tables, which live as long as the program.
 */
#include "form.h"

#include <algorithm>

#include "form/names.h"
#include "platform/units.h"

namespace velquora::form {
namespace {

constexpr Font kSongRegular{"汉仪报宋简", 16, 400, true};
constexpr Font kSongBold{"汉仪报宋简", 16, 700, true};
constexpr Font kCartoon{"方正卡通简体", 21, 400, true};

constexpr Window kWindow{kEnglishName, 50, 50, 857, 521, true};

// clang-format off
const std::array<Unit, 17> kUnits{{
    {"从列表中删除选中项按钮", Kind::Button,           384, 344, 128,  24, true,  true,  "从列表中删除选中项", {}, {}},
    {"清空播放列表按钮",       Kind::Button,           384, 304,  80,  24, true,  true,  "清空播放列表", {}, {}},
    {"透明标签3",              Kind::TransparentLabel,   8,   8, 336,  40, true,  false, "欢迎使用Velquora播放器", kSongRegular, Rgb{255, 80, 128}},
    {"退出按钮",               Kind::Button,           712,  64,  96,  24, true,  true,  "退出程序", {}, {}},
    {"透明标签2",              Kind::TransparentLabel,  24, 208,  80,  16, true,  false, "播放列表", {}, Rgb{0, 0, 0}},
    {"透明标签1",              Kind::TransparentLabel, 136,  88, 600,  56, true,  false, "您尚未选择文件！", kSongBold, Rgb{0, 255, 0}},
    {"进度条1",                Kind::ProgressBar,      392, 216, 440,  24, true,  false, "", {}, {}},
    {"标签3",                  Kind::Label,             24,  88, 120,  24, true,  false, "正在播放：", kCartoon, {}},
    {"列表框1",                Kind::ListBox,           24, 232, 344, 152, true,  true,  "", {}, {}},
    {"标签1",                  Kind::Label,             24, 120,  80,  24, true,  false, "调节音量", {}, {}},
    {"滑块条1",                Kind::Slider,            16, 152, 808,  32, true,  true,  "", {}, {}},
    {"暂停按钮",               Kind::PictureButton,     80,  56,  56,  24, true,  true,  "暂停", {}, {}, Picture::Pause},
    {"停止按钮",               Kind::PictureButton,    136,  56,  56,  24, true,  true,  "停止", {}, {}, Picture::Stop},
    {"播放按钮",               Kind::PictureButton,     24,  56,  56,  24, true,  true,  "播放", {}, {}, Picture::Play},
    {"工具条1",                Kind::Toolbar,            0,  -8, 851,  28, true,  false, "", {}, {}},
    {"通用对话框1",            Kind::FileDialog,        32, 400,  48,  32, false, false, "", {}, {}},
    {"媒体播放1",              Kind::MediaPlayer,       96, 400,  56,  48, false, false, "", {}, {}},
}};
// clang-format on

constexpr SliderRange kSlider{0, 100, 50};

// Leaves come first, because each children span points into an array that must already be
// declared.
const std::array<MenuItem, 0> kNoChildren{};
const std::array<MenuItem, 1> kFileMenu{{{"打开", kNoChildren}}};
const std::array<MenuItem, 2> kAboutMenu{{{"访问官方网站", kNoChildren}, {"访问官方论坛", kNoChildren}}};
const std::array<MenuItem, 1> kOtherMenu{{{"关于我们", kAboutMenu}}};
const std::array<MenuItem, 2> kMenuBar{{{"文件", kFileMenu}, {"其他", kOtherMenu}}};

// PlayPause and Pause of the media controls share Handler::Pause, and mediaControlApplies() tells
// them apart: on a paused player Pause is refused while PlayPause passes. Keep each pair of source
// and event to one row, since handlerFor() stops at the first match.
const std::array<Wiring, 16> kWiring{{
    {"打开", Event::Chosen, Handler::Open},
    {"播放按钮", Event::Clicked, Handler::Play},
    {"暂停按钮", Event::Clicked, Handler::Pause},
    {"停止按钮", Event::Clicked, Handler::Stop},
    {"滑块条1", Event::PositionChanged, Handler::Volume},
    {"从列表中删除选中项按钮", Event::Clicked, Handler::DeleteSelected},
    {"清空播放列表按钮", Event::Clicked, Handler::ClearPlaylist},
    {"访问官方网站", Event::Chosen, Handler::Website},
    {"访问官方论坛", Event::Chosen, Handler::Forum},
    {"退出按钮", Event::Clicked, Handler::Exit},
    {kMediaControls, Event::Play, Handler::Play},
    {kMediaControls, Event::PlayPause, Handler::Pause},
    {kMediaControls, Event::Pause, Handler::Pause},
    {kMediaControls, Event::Stop, Handler::Stop},
    {kMediaControls, Event::Quit, Handler::Exit},
    {kMediaControls, Event::Seek, Handler::Seek},
}};

constexpr std::array<AccessibleName, 3> kAccessibleNames{{
    {"滑块条1", "标签1", {}},
    {"列表框1", "透明标签2", {}},
    {"进度条1", {}, "播放进度"},
}};

}  // namespace

const Window& window() { return kWindow; }
std::span<const Unit> units() { return kUnits; }

const Unit* findUnit(std::string_view name) {
    auto it = std::find_if(kUnits.begin(), kUnits.end(), [&](const Unit& u) { return u.name == name; });
    return it == kUnits.end() ? nullptr : &*it;
}

const SliderRange& sliderRange() { return kSlider; }
std::span<const MenuItem> menuBar() { return kMenuBar; }
std::span<const Wiring> wiring() { return kWiring; }

std::optional<Handler> handlerFor(std::string_view source, Event event) {
    for (const Wiring& w : kWiring) {
        if (w.source == source && w.event == event) return w.handler;
    }
    return std::nullopt;
}

bool mediaControlApplies(Event event, int playerState) {
    using platform::MediaPlayer;
    // Any state but kNothingLoaded counts as loaded, so Play passes for a stopped player as well
    // as a paused one.
    const bool loaded = playerState != MediaPlayer::kNothingLoaded;
    switch (event) {
        case Event::Play:
            return loaded && playerState != MediaPlayer::kPlaying;
        case Event::PlayPause:
            return loaded;
        case Event::Pause:
            return playerState == MediaPlayer::kPlaying;
        case Event::Stop:
        case Event::Seek:
            return playerState == MediaPlayer::kPlaying || playerState == MediaPlayer::kPaused;
        case Event::Quit:
        case Event::Chosen:
        case Event::Clicked:
        case Event::PositionChanged:
            return true;
    }
    // Reached only by a value that is no enumerator, as each Event has its case above.
    return true;
}

std::span<const AccessibleName> accessibleNames() { return kAccessibleNames; }

std::string_view accessibleName(std::string_view unit) {
    for (const AccessibleName& n : kAccessibleNames) {
        if (n.unit != unit) continue;
        // The heading's caption wins over the row's own name: 滑块条1 is headed by 标签1 and reads
        // 调节音量. Without a heading, or with one that names no unit, the row's name is used, so 进度条1
        // reads 播放进度.
        if (const Unit* heading = n.heading.empty() ? nullptr : findUnit(n.heading)) return heading->text;
        return n.name;
    }
    return {};
}

std::vector<const Unit*> readingOrder() {
    std::vector<const Unit*> order;
    for (const Unit& u : kUnits) {
        if (u.shown) order.push_back(&u);
    }
    // Tops are compared exactly, with no tolerance: the picture buttons at top 56 come in the
    // order of their lefts 24, 80 and 136, and 退出按钮 at top 64 follows them. Units at the same
    // position keep their table order.
    std::stable_sort(order.begin(), order.end(), [](const Unit* a, const Unit* b) {
        return a->top != b->top ? a->top < b->top : a->left < b->left;
    });
    return order;
}

Size clientSize() {
    Size s{0, 0};
    for (const Unit& u : kUnits) {
        // Hidden units would stretch the area: 媒体播放1 ends at 400 + 48 = 448, while the lowest
        // shown unit, 列表框1, ends at 232 + 152 = 384. 工具条1 sets the width, 0 + 851, so the result
        // is 851 by 384.
        if (!u.shown) continue;
        s.width = std::max(s.width, u.left + u.width);
        s.height = std::max(s.height, u.top + u.height);
    }
    return s;
}

}  // namespace velquora::form
