#pragma once
// The Settings screen's list of pages, beside the page it shows: one entry a page, the chosen one marked.
// A click or Up and Down on the list choose a page; Tab leaves the list for the page.
//
// Usage:
//     auto* list = new PageList({"Appearance", "Connectors"}, 0, screen);
//     connect(list, &PageList::chosen, pages, &QStackedWidget::setCurrentIndex);

#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

class QButtonGroup;
class QPushButton;

namespace varnel_desktop::view::settings {

class PageList final : public QWidget {
    Q_OBJECT

public:
    // Each entry is named "settings-page-" followed by its title in kebab-case.
    PageList(const QStringList& titles, int chosen, QWidget* parent = nullptr);

    int current() const;
    void choose(int page);
    // The keyboard focus to the chosen entry.
    void focus_chosen();

signals:
    void chosen(int page);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QButtonGroup* group_ = nullptr;
    std::vector<QPushButton*> entries_;
};

} // namespace varnel_desktop::view::settings
