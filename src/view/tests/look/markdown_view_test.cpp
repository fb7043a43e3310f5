/*
 * Checks the Markdown widget in four respects: the text it shows, the images it refuses to read,
 * the links it passes on and the height it asks for. Links leave through the callback given to the
 * constructor, so the test collects them in a vector and opens nothing. Height is first asked for
 * directly and then followed in a shown window, where the layout works through the event loop and
 * the test has to wait for it.
 */
#include "view/pieces/markdown_view.hpp"

#include <QDir>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextFragment>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace varnel_desktop::view::pieces {
namespace {

TEST(MarkdownView, ShowsGitHubMarkdownWithHtmlAsText) {
    MarkdownView view;
    view.set_markdown("# Done\n\n- [x] **tests** pass\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n<b>not bold</b>");
    const QString plain = view.toPlainText();
    EXPECT_TRUE(plain.contains("Done"));
    EXPECT_TRUE(plain.contains("<b>not bold</b>")) << plain.toStdString();
    EXPECT_TRUE(view.isReadOnly());
    // With both properties off, QTextBrowser neither follows a link nor hands it to the desktop; a
    // click only emits anchorClicked, which leaves the choice to the view.
    EXPECT_FALSE(view.openLinks());
    EXPECT_FALSE(view.openExternalLinks());
}

TEST(MarkdownView, LoadsNoImageFromTheDisk) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("big.png");
    // At 400 pixels the image is twice the height limit checked below, while the few short lines
    // around it stay well under that limit.
    QImage big(400, 400, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(file));
    MarkdownView view;
    view.resize(600, 100);
    for (const QString& source : {QUrl::fromLocalFile(file).toString(), file, QStringLiteral("big.png")}) {
        const QString saved = QDir::currentPath();
        QDir::setCurrent(dir.path()); // a relative path would be read from the working folder
        view.set_markdown(QStringLiteral("before\n\n![picture](%1)\n\nafter").arg(source));
        // Measured while the working folder is still the image's own, so that the relative name
        // could be found if the view looked for it. The folder belongs to the whole process and is
        // set back before anything is checked.
        const int height = view.heightForWidth(600);
        QDir::setCurrent(saved);
        EXPECT_LT(height, 200) << source.toStdString(); // no 400 px image in it
        const QImage shown =
            qvariant_cast<QImage>(view.document()->resource(QTextDocument::ImageResource, QUrl(source)));
        // Allows for a null image, whose width is 0, as well as a one-pixel blank.
        EXPECT_LE(shown.width(), 1) << source.toStdString();
        EXPECT_TRUE(view.loadResource(QTextDocument::StyleSheetResource, QUrl(source)).isNull());
    }
}

TEST(MarkdownView, OpensOnlyHttpsOrLoopbackLinksAndOnlyOnAClick) {
    std::vector<QUrl> opened;
    MarkdownView view(nullptr, [&](const QUrl& url) { opened.push_back(url); });
    view.resize(600, 200);
    view.set_markdown("[docs](https://example.com/docs) [local](http://127.0.0.1:8787/) "
                      "[plain](http://example.com/) [file](file:///etc/passwd) [js](javascript:alert(1))");
    EXPECT_TRUE(opened.empty()); // showing opens nothing
    for (const char* link : {"https://example.com/docs", "http://127.0.0.1:8787/", "http://example.com/",
                             "file:///etc/passwd", "javascript:alert(1)"}) {
        // Emitting the signal takes the place of a mouse click, with no need to find where each
        // link was laid out. The handlers run before emit returns, so the list is complete when
        // the loop ends.
        emit view.anchorClicked(QUrl(QString::fromUtf8(link)));
    }
    ASSERT_EQ(opened.size(), 2U);
    EXPECT_EQ(opened[0], QUrl("https://example.com/docs"));
    EXPECT_EQ(opened[1], QUrl("http://127.0.0.1:8787/"));
    EXPECT_EQ(view.source(), QUrl()); // never navigated
    const QTextBlock first = view.document()->begin();
    const QTextFragment docs = first.begin().fragment();
    EXPECT_TRUE(docs.charFormat().isAnchor());
    EXPECT_TRUE(docs.charFormat().fontUnderline()); // links read as links in every theme
}

TEST(MarkdownView, IsAsTallAsItsTextAtItsWidth) {
    MarkdownView view;
    view.set_markdown(QString("word ").repeated(200));
    EXPECT_TRUE(view.hasHeightForWidth());
    EXPECT_GT(view.heightForWidth(200), view.heightForWidth(800));
    EXPECT_GT(view.heightForWidth(800), 0);
}

TEST(MarkdownView, InALaidOutWindowIsAsTallAsItsTextAndFollowsItsWidth) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    auto* view = new MarkdownView;
    column->addWidget(view);
    column->addStretch();
    view->set_markdown(QString("A reply that wraps over **several** lines at this width. ").repeated(12));
    window.resize(420, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The layout settles over several events, so the height is polled until it matches what the
    // view asks for at the width it was really given.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->height() == view->heightForWidth(view->width()); }));
    EXPECT_EQ(view->document()->size().height(), view->height()) << "the shown text fits its height";

    // Narrower, taller; and a new text is measured anew.
    const int wide = view->height();
    window.resize(240, 600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->height() > wide; }));
    view->set_markdown("One line.");
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->height() < wide; }));
}

} // namespace
} // namespace varnel_desktop::view::pieces
