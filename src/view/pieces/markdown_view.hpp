#pragma once
// An agent's Markdown shown read-only: GitHub Markdown with HTML left as text, no image or other resource
// ever loaded, and links opened only when clicked and only when `link_allowed` says so (https, or http on
// loopback). The view is as tall as its text at its width.

#include <QTextBrowser>
#include <QTextDocument>
#include <functional>

namespace varnel_desktop::view::pieces {

class MarkdownView final : public QTextBrowser {
    Q_OBJECT

public:
    // `open` opens an allowed link (the desktop's browser by default).
    explicit MarkdownView(QWidget* parent = nullptr, std::function<void(const QUrl&)> open = {});

    void set_markdown(const QString& text);

    // Nothing is ever loaded: not by the browser, and not by its document (which would read local files).
    QVariant loadResource(int type, const QUrl& name) override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void clicked(const QUrl& link);

    std::function<void(const QUrl&)> open_;
    // The same text laid out at the widths the layout asks about. Measuring on the shown document would
    // change its width and back, each time telling the layout its size changed, which asks again: a loop
    // that never lets the window rest.
    QTextDocument* measured_ = nullptr;
};

} // namespace varnel_desktop::view::pieces
