#include "view/pieces/markdown_view.hpp"

#include "view/model/thread/link_policy.hpp"

#include <QAbstractTextDocumentLayout>
#include <QDesktopServices>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <cmath>

namespace varnel_desktop::view::pieces {

namespace {

// What every resource of an agent's text is: nothing, and for an image an empty (transparent) one. Given no
// image at all, Qt's image handler reads the image's file itself, by its name.
QVariant nothing(int type) {
    if (type != QTextDocument::ImageResource) {
        return {};
    }
    QImage blank(1, 1, QImage::Format_ARGB32_Premultiplied);
    blank.fill(Qt::transparent);
    return blank;
}

// A document that loads no resource itself: QTextDocument's own loader would read a local file (or a
// relative path against the working folder) when its view gives nothing.
class InertDocument final : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl& /*name*/) override { return nothing(type); }
};

} // namespace

MarkdownView::MarkdownView(QWidget* parent, std::function<void(const QUrl&)> open)
    : QTextBrowser(parent), open_(std::move(open)) {
    if (!open_) {
        open_ = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    }
    setDocument(new InertDocument(this));
    measured_ = new InertDocument(this);
    setReadOnly(true);
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setTextInteractionFlags(Qt::TextBrowserInteraction);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; border: none; padding: 0; }"));
    document()->setDocumentMargin(0);
    measured_->setDocumentMargin(0);
    connect(this, &QTextBrowser::anchorClicked, this, &MarkdownView::clicked);
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { updateGeometry(); });
}

namespace {

// Links are underlined, so that they read as links in themes whose link colour is the text's.
void underline_links(QTextDocument& document) {
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid() || !fragment.charFormat().isAnchor()) {
                continue;
            }
            QTextCursor cursor(&document);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            QTextCharFormat link;
            link.setFontUnderline(true);
            cursor.mergeCharFormat(link);
        }
    }
}

} // namespace

void MarkdownView::set_markdown(const QString& text) {
    const auto features =
        QTextDocument::MarkdownFeatures(QTextDocument::MarkdownDialectGitHub | QTextDocument::MarkdownNoHTML);
    document()->setMarkdown(text, features);
    underline_links(*document());
    measured_->setMarkdown(text, features);
    updateGeometry();
}

QVariant MarkdownView::loadResource(int type, const QUrl& /*name*/) {
    return nothing(type); // an agent's text never makes the window read a file or the network
}

int MarkdownView::heightForWidth(int width) const {
    // The shown document takes the widget's font and wrapping; the measured one follows them here, and lays
    // itself out again only when one of them or the width changed.
    if (measured_->defaultFont() != document()->defaultFont()) {
        measured_->setDefaultFont(document()->defaultFont());
    }
    if (measured_->defaultTextOption().wrapMode() != document()->defaultTextOption().wrapMode()) {
        measured_->setDefaultTextOption(document()->defaultTextOption());
    }
    if (measured_->textWidth() != width) {
        measured_->setTextWidth(width);
    }
    return static_cast<int>(std::ceil(measured_->size().height()));
}

QSize MarkdownView::sizeHint() const {
    const int width = std::max(viewport()->width(), 100);
    return {width, heightForWidth(width)};
}

void MarkdownView::clicked(const QUrl& link) {
    if (model::thread::link_allowed(link.toString(QUrl::FullyEncoded).toStdString())) {
        open_(link);
    }
}

} // namespace varnel_desktop::view::pieces
