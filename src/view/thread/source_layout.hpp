#pragma once
// The conversation pane's column: the main element (the thread's turns) takes the space the composer leaves;
// the composer sits in the pane "source-composer-pane", which never grows past 55 % of the column's height.

#include <QWidget>

namespace varnel_desktop::view::thread {

class SourceLayout final : public QWidget {
    Q_OBJECT

public:
    SourceLayout(QWidget* main, QWidget* composer, QWidget* parent = nullptr);

    QWidget* main_element() const { return main_; }
    QWidget* composer_pane() const { return pane_; }
    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The composer's pane at the height it asks for, within its share; the main element above it.
    void place();

    QWidget* main_;
    QWidget* pane_;
};

// The column of `main` over `composer`.
SourceLayout* source_layout(QWidget* main, QWidget* composer, QWidget* parent = nullptr);

} // namespace varnel_desktop::view::thread
