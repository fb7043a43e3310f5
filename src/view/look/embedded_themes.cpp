/*
 * Reads each family's theme document from the program's Qt resources, in family order. A resource
 * that doesn't open is left out, so a document's index need not match its family's.
 */
#include "prefs/theme_families.hpp"
#include "view/look/theme_registry.hpp"

#include <QFile>
#include <QString>
#include <fmt/format.h>

namespace varnel_desktop::view::look {

std::vector<std::string> embedded_theme_documents() {
    std::vector<std::string> documents;
    for (const auto& family : prefs::themes::families()) {
        QFile file(QString::fromStdString(fmt::format(":/themes/{}.json", family.id)));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = file.readAll();
            documents.emplace_back(bytes.constData(), static_cast<std::size_t>(bytes.size()));
        }
    }
    return documents;
}

} // namespace varnel_desktop::view::look
