// The generated pictures, sampled against their pixel descriptions.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <algorithm>
#include <functional>

#include "app/qt/application.h"

namespace {

QImage load(const QString& name) {
    QImage image(QStringLiteral(VELQUORA_ASSETS_DIR "/") + name);
    return image.convertToFormat(QImage::Format_ARGB32);
}

int alpha(const QImage& image, int col, int row) { return qAlpha(image.pixel(col, row)); }

bool isColour(const QImage& image, int col, int row, QRgb rgb) {
    const QRgb p = image.pixel(col, row);
    return qAlpha(p) > 0 && qRed(p) == qRed(rgb) && qGreen(p) == qGreen(rgb) && qBlue(p) == qBlue(rgb);
}

int countPartial(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += alpha(image, x, y) > 0 && alpha(image, x, y) < 255;
    return n;
}

constexpr QRgb kCyan = qRgb(0, 255, 255);
constexpr QRgb kGreen = qRgb(0, 255, 0);
constexpr QRgb kBlack = qRgb(0, 0, 0);

const int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

TEST(Pictures, EmbeddedCopiesAreTheCommittedFiles) {
    velquora::app::loadPictures();
    QStringList names{"icon.png"};
    for (int size : kIconSizes) names << QStringLiteral("icon-%1.png").arg(size);
    for (const char* picture : {"play", "pause", "stop"}) {
        for (const char* scale : {"", "@1.5x", "@2x"})
            names << QStringLiteral("%1%2.png").arg(picture, scale);
    }
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QImage embedded =
            QImage(QStringLiteral(":/velquora/") + name).convertToFormat(QImage::Format_ARGB32);
        EXPECT_FALSE(embedded.isNull());
        EXPECT_EQ(embedded, load(name));
    }
}

// Qt is handed every size: at each screen scale it draws the picture made
// for it, not a smaller one enlarged.
TEST(Pictures, ProgramDrawsThePictureMadeForTheScale) {
    const velquora::qt::Pictures pictures = velquora::app::loadPictures();
    const std::pair<const QIcon*, const char*> buttons[] = {
        {&pictures.play, "play"}, {&pictures.pause, "pause"}, {&pictures.stop, "stop"}};
    for (const auto& [icon, name] : buttons) {
        for (const auto& [ratio, suffix] : {std::pair{1.0, ""}, {1.5, "@1.5x"}, {2.0, "@2x"}}) {
            const QString file = QStringLiteral("%1%2.png").arg(name, suffix);
            SCOPED_TRACE(file.toStdString());
            const QPixmap drawn = icon->pixmap(QSize(24, 24), ratio);
            EXPECT_EQ(drawn.toImage().convertToFormat(QImage::Format_ARGB32), load(file));
        }
    }
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        EXPECT_EQ(
            pictures.window.pixmap(QSize(size, size), 1.0).toImage().convertToFormat(QImage::Format_ARGB32),
            load(QStringLiteral("icon-%1.png").arg(size)));
    }
}

TEST(Pictures, WindowIcon) {
    const QImage icon = load("icon.png");
    ASSERT_EQ(icon.size(), QSize(32, 32));
    ASSERT_TRUE(icon.hasAlphaChannel());
    // The 4-pixel frame is opaque cyan all round.
    for (int i = 0; i < 32; ++i) {
        for (int d = 0; d < 4; ++d) {
            for (auto [x, y] :
                 {std::pair{i, d}, std::pair{i, 31 - d}, std::pair{d, i}, std::pair{31 - d, i}}) {
                ASSERT_TRUE(isColour(icon, x, y, kCyan) && alpha(icon, x, y) == 255) << x << "," << y;
            }
        }
    }
    // Every drawn pixel of the field is green; the rest of the field is clear.
    int green = 0;
    for (int y = 4; y < 28; ++y) {
        for (int x = 4; x < 28; ++x) {
            if (alpha(icon, x, y) == 0) continue;
            EXPECT_TRUE(isColour(icon, x, y, kGreen)) << x << "," << y;
            ++green;
        }
    }
    EXPECT_GT(green, 100);
    for (auto [x, y] : {std::pair{4, 4}, {27, 27}, {12, 26}, {26, 14}, {10, 4}, {21, 9}, {22, 14}}) {
        EXPECT_EQ(alpha(icon, x, y), 0) << "field at " << x << "," << y;
    }
    // The triangle: upright side on column 6, rows 6-23, the field to its left
    // clear; the tip near column 17 at rows 14-15 and nothing beyond column 18.
    for (int y = 6; y <= 23; ++y) EXPECT_EQ(alpha(icon, 6, y), 255) << "upright side row " << y;
    EXPECT_EQ(alpha(icon, 4, 14), 0);
    for (int y : {14, 15}) {
        EXPECT_GT(alpha(icon, 17, y), 0) << "tip row " << y;
        EXPECT_EQ(alpha(icon, 19, y), 0);
    }
    EXPECT_EQ(alpha(icon, 10, 14), 0) << "only the outline is drawn";
    // The bars: columns 19-20 and 23-24, rows 6-12.
    for (int y = 7; y <= 11; ++y) {
        for (int x : {19, 20, 23, 24}) EXPECT_EQ(alpha(icon, x, y), 255) << "bar " << x << "," << y;
        for (int x : {18, 21, 22, 25}) EXPECT_EQ(alpha(icon, x, y), 0) << "beside bars " << x << "," << y;
    }
    for (int x : {19, 20, 23, 24}) {
        EXPECT_GT(alpha(icon, x, 6), 0);
        EXPECT_GT(alpha(icon, x, 12), 0);
        EXPECT_EQ(alpha(icon, x, 5), 0);
        EXPECT_EQ(alpha(icon, x, 13), 0);
    }
    // The square: columns 19-24, rows 16-21.
    for (int y = 17; y <= 20; ++y)
        for (int x = 20; x <= 23; ++x) EXPECT_EQ(alpha(icon, x, y), 255) << "square " << x << "," << y;
    for (int i = 19; i <= 24; ++i) {
        EXPECT_EQ(alpha(icon, i, 15), 0);
        EXPECT_EQ(alpha(icon, i, 22), 0);
        EXPECT_EQ(alpha(icon, 18, i - 3), 0);
        EXPECT_EQ(alpha(icon, 25, i - 3), 0);
    }
    // Soft edges: the slanted sides are drawn with partial coverage.
    EXPECT_GE(countPartial(icon), 20);
}

// Every size of the icon is the same drawing: the 4/32 frame, the green
// shapes inside it, and each size drawn afresh (its frame edge hard where it
// falls on a pixel boundary).
TEST(Pictures, WindowIconAtEverySize) {
    EXPECT_EQ(load("icon-32.png"), load("icon.png"));
    for (int size : kIconSizes) {
        SCOPED_TRACE(size);
        const QImage icon = load(QStringLiteral("icon-%1.png").arg(size));
        ASSERT_EQ(icon.size(), QSize(size, size));
        const double frame = size * 4.0 / 32.0;
        int green = 0;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const double inset = std::min({x, y, size - 1 - x, size - 1 - y});
                if (inset + 1 <= frame) {
                    EXPECT_TRUE(isColour(icon, x, y, kCyan) && alpha(icon, x, y) == 255) << x << "," << y;
                } else if (inset >= frame && alpha(icon, x, y) > 0) {
                    EXPECT_TRUE(isColour(icon, x, y, kGreen)) << x << "," << y;
                    ++green;
                }
            }
        }
        // Green covers roughly the share it has at 32 pixels.
        const double share = green / double(size * size);
        EXPECT_GT(share, 0.10);
        EXPECT_LT(share, 0.30);
    }
    // The frame's inner edge falls on a pixel boundary at 16, 24, 32, ...
    // but halfway across a pixel at 22 (2.75 pixels): soft there only.
    const QImage at22 = load("icon-22.png");
    EXPECT_GT(alpha(at22, 2, 11), 0);
    EXPECT_LT(alpha(at22, 2, 11), 255);
    const QImage at48 = load("icon-48.png");
    EXPECT_EQ(alpha(at48, 6, 24), 0) << "a hard inner frame edge at 48 pixels";
}

TEST(Pictures, ScalableIconIsTheSameDrawing) {
    QFile file(QStringLiteral(VELQUORA_ASSETS_DIR "/icon.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString svg = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(svg.contains(QStringLiteral("viewBox=\"0 0 32 32\"")));
    EXPECT_TRUE(svg.contains(QStringLiteral("fill=\"#00ffff\"")));
    EXPECT_EQ(svg.count(QStringLiteral("#00ff00")), 4) << "the triangle, two bars and the square";
}

TEST(Pictures, IconFileHoldsSeveralSizes) {
    QImageReader reader(QStringLiteral(VELQUORA_ASSETS_DIR "/icon.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    QList<int> sizes;
    QImage size32;
    for (int i = 0; i < reader.imageCount(); ++i) {
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read().convertToFormat(QImage::Format_ARGB32);
        sizes << image.width();
        if (image.width() == 32) size32 = image;
    }
    EXPECT_EQ(sizes, (QList<int>{16, 24, 32, 48, 64, 256}));
    EXPECT_EQ(size32, load("icon.png")) << "the 32-pixel entry is the window icon";
}

// A solid black shape on a transparent ground, described on the 24-pixel
// grid and drawn at a scale: a pixel whose square (in grid units) lies wholly
// `inside` the shape must be opaque black, one wholly `outside` it fully
// transparent; pixels on its edge may be partly covered, and are exactly
// where the picture has soft edges at that scale.
struct Box {
    double left, top, right, bottom;
};

struct ButtonPicture {
    const char* name;
    std::function<bool(const Box&)> inside;
    std::function<bool(const Box&)> outside;
};

std::function<bool(const Box&)> insideRects(std::vector<Box> rects) {
    return [rects](const Box& b) {
        return std::any_of(rects.begin(), rects.end(), [&](const Box& r) {
            return b.left >= r.left && b.right <= r.right && b.top >= r.top && b.bottom <= r.bottom;
        });
    };
}

std::function<bool(const Box&)> outsideRects(std::vector<Box> rects) {
    return [rects](const Box& b) {
        return std::all_of(rects.begin(), rects.end(), [&](const Box& r) {
            return b.right <= r.left || b.left >= r.right || b.bottom <= r.top || b.top >= r.bottom;
        });
    };
}

// The play triangle (3,2)-(20,11.5)-(3,21): half its height at grid x.
double playHalfHeight(double x) { return 9.5 * (1.0 - (x - 3.0) / 17.0); }

TEST(Pictures, ButtonPictures) {
    const std::vector<Box> pause{{4, 2, 8, 22}, {16, 2, 20, 22}};
    const std::vector<Box> stop{{3, 2, 21, 21}};
    const std::vector<ButtonPicture> pictures{
        {"pause", insideRects(pause), outsideRects(pause)},
        {"stop", insideRects(stop), outsideRects(stop)},
        {"play",
         [](const Box& b) {
             const double half = playHalfHeight(b.right);  // the narrower side of the pixel
             return b.left >= 3 && b.top >= 11.5 - half && b.bottom <= 11.5 + half;
         },
         [](const Box& b) {
             const double half = playHalfHeight(b.left);  // the wider side of the pixel
             return b.right <= 3 || b.left >= 20 || b.bottom <= 11.5 - half || b.top >= 11.5 + half;
         }},
    };
    // Which pictures have soft edges at each scale: the triangle's slanted
    // sides always; the stop square's at 1.5x, where its sides fall halfway
    // across a pixel (3 x 1.5 = 4.5); every other edge is hard.
    struct Scale {
        const char* suffix;
        double ratio;
        std::vector<std::string> soft;
    };
    const Scale scales[] = {{"", 1.0, {"play"}}, {"@1.5x", 1.5, {"play", "stop"}}, {"@2x", 2.0, {"play"}}};
    for (const Scale& scale : scales) {
        for (const ButtonPicture& p : pictures) {
            const QString file = QStringLiteral("%1%2.png").arg(p.name, scale.suffix);
            SCOPED_TRACE(file.toStdString());
            const QImage image = load(file);
            const int size = qRound(24 * scale.ratio);
            ASSERT_EQ(image.size(), QSize(size, size));
            int partial = 0;
            for (int y = 0; y < size; ++y) {
                for (int x = 0; x < size; ++x) {
                    const Box box{x / scale.ratio, y / scale.ratio, (x + 1) / scale.ratio,
                                  (y + 1) / scale.ratio};
                    const int a = alpha(image, x, y);
                    if (p.inside(box)) {
                        EXPECT_TRUE(a == 255 && isColour(image, x, y, kBlack)) << x << "," << y;
                    } else if (p.outside(box)) {
                        EXPECT_EQ(a, 0) << x << "," << y;
                    } else {
                        EXPECT_TRUE(a == 0 || isColour(image, x, y, kBlack)) << x << "," << y;
                        partial += a > 0 && a < 255;
                    }
                }
            }
            const bool soft = std::count(scale.soft.begin(), scale.soft.end(), p.name) > 0;
            EXPECT_EQ(partial > 0, soft) << partial << " partly covered pixels";
            if (soft) {
                EXPECT_GE(partial, 20 * scale.ratio);
            }
        }
    }
    // The play triangle: upright side on column 3 from row 2 to row 20, tip
    // at about column 19 on row 11.
    const QImage play = load("play.png");
    for (int y = 3; y <= 19; ++y) EXPECT_EQ(alpha(play, 3, y), 255) << y;
    for (int y = 0; y < 24; ++y) EXPECT_EQ(alpha(play, 2, y), 0) << y;
    EXPECT_GT(alpha(play, 3, 2), 0);
    EXPECT_GT(alpha(play, 3, 20), 0);
    EXPECT_GT(alpha(play, 19, 11), 0);
    for (int x = 20; x < 24; ++x) EXPECT_EQ(alpha(play, x, 11), 0);
    for (int x = 0; x < 24; ++x) {
        EXPECT_EQ(alpha(play, x, 1), 0);
        EXPECT_EQ(alpha(play, x, 21), 0);
    }
}

}  // namespace
