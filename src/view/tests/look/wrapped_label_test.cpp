/*
 * Checks that a WrappedLabel, which keeps the heights it has worked out, still answers
 * heightForWidth exactly as a fresh QLabel would. One test asks for a height, changes a property
 * that affects it and asks again; the other asks for many widths in turn. The expected value comes
 * from a plain label set up alike, so no pixel heights are written down and the fonts of the
 * machine do not matter.
 */
#include "view/pieces/wrapped_label.hpp"

#include <QLabel>
#include <functional>
#include <gtest/gtest.h>
#include <string_view>

namespace varnel_desktop::view::pieces {
namespace {

const QString short_text = QStringLiteral("Checking where captures go…");
const QString long_text =
    QStringLiteral("No relay is connected, so this pairs on your home network: have your watch or iPhone on "
                   "the same Wi-Fi as this computer, then open Varnel on it and choose Pair. The code below "
                   "is good for five minutes.");

// The height a plain wrapped QLabel gives, the answer the kept one must always match.
int plain_height(const QLabel& like, int width) {
    // Built anew for each question, so it has no earlier answer to fall back on. A property that
    // affects the height and is changed by a case must be copied here too, or the comparison
    // fails.
    QLabel plain(like.text());
    plain.setWordWrap(like.wordWrap());
    plain.setTextFormat(like.textFormat());
    plain.setFont(like.font());
    plain.setContentsMargins(like.contentsMargins());
    plain.setMargin(like.margin());
    plain.setIndent(like.indent());
    plain.setAlignment(like.alignment());
    return plain.heightForWidth(width);
}

TEST(WrappedLabel, AHeightAskedBeforeAChangeIsWorkedOutAgainAfterIt) {
    struct Case {
        const char* change;
        std::function<void(QLabel&)> apply;
    };
    const Case cases[] = {
        {"longer text", [](QLabel& label) { label.setText(long_text); }},
        {"shorter text", [](QLabel& label) { label.setText(short_text); }},
        {"larger font",
         [](QLabel& label) {
             QFont font = label.font();
             font.setPixelSize(font.pixelSize() > 0 ? font.pixelSize() * 2 : 28);
             label.setFont(font);
         }},
        {"wider margins", [](QLabel& label) { label.setContentsMargins(40, 10, 40, 10); }},
        {"a margin", [](QLabel& label) { label.setMargin(30); }},
        {"an indent", [](QLabel& label) { label.setIndent(60); }},
        {"no wrapping", [](QLabel& label) { label.setWordWrap(false); }},
        {"rich text",
         [](QLabel& label) {
             label.setTextFormat(Qt::RichText);
             label.setText(QStringLiteral("<h1>%1</h1>").arg(long_text));
         }},
    };
    for (const int width : {120, 300}) {
        for (const auto& c : cases) {
            // The "longer text" case has to start from the short text; starting from the long one
            // it would change nothing.
            WrappedLabel label(c.change == std::string_view("longer text") ? short_text : long_text);
            label.setTextFormat(Qt::PlainText);
            // Asking first is what gives the label an answer to keep, which the change must then
            // make invalid.
            const int before = label.heightForWidth(width);
            ASSERT_EQ(before, plain_height(label, width)) << c.change;
            c.apply(label);
            const int after = label.heightForWidth(width);
            EXPECT_EQ(after, plain_height(label, width)) << c.change << " at " << width;
            EXPECT_NE(after, before) << c.change << " at " << width << " changes nothing: a useless case";
        }
    }
}

TEST(WrappedLabel, EveryWidthGetsItsOwnHeightWhileOthersAreKept) {
    WrappedLabel label(long_text);
    // More widths than are kept, then the first ones again, in an order that reuses and evicts answers.
    const int widths[] = {80, 160, 240, 320, 400, 80, 480, 160, 80, 640, 240};
    for (const int width : widths) {
        EXPECT_EQ(label.heightForWidth(width), plain_height(label, width)) << width;
    }
    // The same text needs more lines at 80 than at 640, so a label that gave one height for all
    // widths would fail here.
    EXPECT_GT(label.heightForWidth(80), label.heightForWidth(640));
}

} // namespace
} // namespace varnel_desktop::view::pieces
