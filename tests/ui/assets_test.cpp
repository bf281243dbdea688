// The generated pictures, sampled against their pixel descriptions.
#include <gtest/gtest.h>

#include <QImage>
#include <QImageReader>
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

TEST(Pictures, EmbeddedCopiesAreTheCommittedFiles) {
    velquora::app::loadPictures();
    for (const char* name : {"icon.png", "play.png", "pause.png", "stop.png"}) {
        SCOPED_TRACE(name);
        const QImage embedded =
            QImage(QStringLiteral(":/velquora/") + name).convertToFormat(QImage::Format_ARGB32);
        EXPECT_FALSE(embedded.isNull());
        EXPECT_EQ(embedded, load(name));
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
    for (int wanted : {16, 32, 48}) EXPECT_TRUE(sizes.contains(wanted)) << wanted;
    EXPECT_EQ(size32, load("icon.png")) << "the 32-pixel entry is the window icon";
}

// A solid black shape on a transparent ground: pixels `inside` it must be
// opaque black, pixels `outside` it fully transparent; pixels on its edge may
// be partly covered (and must be, somewhere, when it has soft edges).
struct ButtonPicture {
    const char* file;
    std::function<bool(int, int)> inside;
    std::function<bool(int, int)> outside;
    bool softEdges;
};

bool inRect(int x, int y, int left, int top, int right, int bottom) {
    return x >= left && x <= right && y >= top && y <= bottom;
}

// The play triangle (3,2)-(20,11.5)-(3,21): half its height at column edge x.
double playHalfHeight(double x) { return 9.5 * (1.0 - (x - 3.0) / 17.0); }

TEST(Pictures, ButtonPictures) {
    auto pause = [](int x, int y) { return inRect(x, y, 4, 2, 7, 21) || inRect(x, y, 16, 2, 19, 21); };
    auto stop = [](int x, int y) { return inRect(x, y, 3, 2, 20, 20); };
    const std::vector<ButtonPicture> pictures{
        {"pause.png", pause, [&](int x, int y) { return !pause(x, y); }, false},
        {"stop.png", stop, [&](int x, int y) { return !stop(x, y); }, false},
        {"play.png",
         [](int x, int y) {
             const double half = playHalfHeight(x + 1);  // the narrower side of the pixel
             return x >= 3 && y >= 11.5 - half && y + 1 <= 11.5 + half;
         },
         [](int x, int y) {
             const double half = playHalfHeight(x);  // the wider side of the pixel
             return x < 3 || x >= 20 || y + 1 <= 11.5 - half || y >= 11.5 + half;
         },
         true},
    };
    for (const ButtonPicture& p : pictures) {
        SCOPED_TRACE(p.file);
        const QImage image = load(p.file);
        ASSERT_EQ(image.size(), QSize(24, 24));
        int partial = 0;
        for (int y = 0; y < 24; ++y) {
            for (int x = 0; x < 24; ++x) {
                const int a = alpha(image, x, y);
                if (p.inside(x, y)) {
                    EXPECT_TRUE(a == 255 && isColour(image, x, y, kBlack)) << x << "," << y;
                } else if (p.outside(x, y)) {
                    EXPECT_EQ(a, 0) << x << "," << y;
                } else {
                    EXPECT_TRUE(a == 0 || isColour(image, x, y, kBlack)) << x << "," << y;
                    partial += a > 0 && a < 255;
                }
            }
        }
        EXPECT_EQ(partial > 0, p.softEdges);
        if (p.softEdges) {
            EXPECT_GE(partial, 20);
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
