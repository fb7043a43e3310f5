/*
 * Checks the embedded icons from lookup to drawing: load finds an icon by its path, list gives the
 * paths under a prefix, and icon turns one into a QIcon tinted from the application's palette. The
 * drawing test changes that palette for the whole process, so it has to put the saved one back
 * before another test draws.
 */
#include "view/look/assets.hpp"

#include <QApplication>
#include <QImage>
#include <QPalette>
#include <gtest/gtest.h>

namespace varnel_desktop::view::look {
namespace {

TEST(Assets, OwnIconsAreFoundByTheirExactPath) {
    struct Case {
        const char* path;
        bool own;
    };
    // Each miss is one small step from a real path (a capital, a trailing space, no extension, a
    // leading slash), so a lookup that tidied its input would fail here.
    const Case cases[] = {
        {"icons/send.svg", true},   {"icons/menu.svg", true},
        {"icons/trash.svg", true},  {"icons/Send.svg", false},
        {"icons/send.svg ", false}, {"icons/send", false},
        {"/icons/send.svg", false}, {"", false},
    };
    for (const auto& c : cases) {
        const auto svg = load(c.path);
        EXPECT_EQ(svg.has_value(), c.own) << '"' << c.path << '"';
        if (svg) {
            // A line icon in the colour it is drawn with.
            EXPECT_TRUE(svg->contains("viewBox=\"0 0 24 24\"")) << c.path;
            EXPECT_TRUE(svg->contains("stroke=\"currentColor\"")) << c.path;
            EXPECT_TRUE(svg->contains("fill=\"none\"")) << c.path;
        }
    }
}

TEST(Assets, ListingGivesTheOwnPathsWithThePrefixInTableOrder) {
    using Paths = std::vector<std::string_view>;
    // Sorting by bytes would put archive-restore.svg first, since '-' comes before '.'; the
    // expected order is the table's own.
    EXPECT_EQ(list("icons/a"),
              (Paths{"icons/archive.svg", "icons/archive-restore.svg", "icons/audio-lines.svg"}));
    // Adding or removing an embedded icon means changing this count as well.
    EXPECT_EQ(list("").size(), 26U);
    EXPECT_EQ(list("icons/"), list(""));
    EXPECT_EQ(list("icons/x"), Paths{"icons/x.svg"});
    EXPECT_EQ(list("icons/z"), Paths{});
    for (const auto path : list("")) {
        EXPECT_TRUE(load(path).has_value()) << path; // every listed icon is embedded
    }
}

TEST(Assets, AnIconIsDrawnInThePalettesColourForItsMode) {
    const QPalette saved = QApplication::palette();
    QPalette palette = saved;
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(0x1b, 0x7d, 0x50));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x99, 0x99, 0x99));
    QApplication::setPalette(palette);
    const QIcon icon = look::icon("icons/pencil.svg");
    for (const auto& [mode, want] : {std::pair{QIcon::Normal, QColor(0x1b, 0x7d, 0x50)},
                                     std::pair{QIcon::Disabled, QColor(0x99, 0x99, 0x99)}}) {
        const QImage image =
            icon.pixmap(QSize(48, 48), mode).toImage().convertToFormat(QImage::Format_ARGB32);
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                // Only fully opaque pixels are compared, because the smoothed edges of a line are
                // partly transparent and need not keep the exact colour.
                if (pixel.alpha() == 255) {
                    ++opaque;
                    EXPECT_EQ(pixel.rgb(), want.rgb()) << x << "," << y;
                }
            }
        }
        // Without this count a blank pixmap would pass, as the loop above would have compared
        // nothing.
        EXPECT_GT(opaque, 50) << "the icon draws nothing";
    }
    QApplication::setPalette(saved);
    EXPECT_TRUE(look::icon("icons/nothing.svg").isNull());
}

} // namespace
} // namespace varnel_desktop::view::look
