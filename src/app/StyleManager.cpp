// The style manager: Fusion, the style's palette and its style sheet, all from resources.
#include "StyleManager.h"

#include <QApplication>
#include <QFile>
#include <QHash>
#include <QMessageBox>
#include <QPalette>
#include <QSet>
#include <QStyleFactory>
#include <QTextStream>

#include "application.h"

namespace kestrum::app {
namespace {

// Looks a style up by name under a resource root and applies it to the whole application once all
// of its parts have loaded. TrySetStyle reads two text files through readText, has parsePalette
// turn one of them into a palette, and creates Qt's Fusion style last; a failure at any of these
// steps leaves the application's look as it was. The root and the applied style's name are kept in
// function-local statics, so they are shared by every caller, and a new root counts only for later
// calls of TrySetStyle.
QString& resourceRoot() {
  static QString root = QStringLiteral(":/styles");
  return root;
}

QString& activeStyle() {
  static QString name;
  return name;
}

// Serves both as the lookup from a word in palette.conf to its role and as the list of roles a
// file must name: a role added here becomes compulsory in every palette.conf. The words are
// case-sensitive.
const QHash<QString, QPalette::ColorRole>& roleNames() {
  static const QHash<QString, QPalette::ColorRole> roles = {
      {"Window", QPalette::Window},
      {"WindowText", QPalette::WindowText},
      {"Base", QPalette::Base},
      {"AlternateBase", QPalette::AlternateBase},
      {"ToolTipBase", QPalette::ToolTipBase},
      {"ToolTipText", QPalette::ToolTipText},
      {"PlaceholderText", QPalette::PlaceholderText},
      {"Text", QPalette::Text},
      {"Button", QPalette::Button},
      {"ButtonText", QPalette::ButtonText},
      {"BrightText", QPalette::BrightText},
      {"Light", QPalette::Light},
      {"Midlight", QPalette::Midlight},
      {"Mid", QPalette::Mid},
      {"Dark", QPalette::Dark},
      {"Shadow", QPalette::Shadow},
      {"Highlight", QPalette::Highlight},
      {"HighlightedText", QPalette::HighlightedText},
      {"Link", QPalette::Link},
      {"LinkVisited", QPalette::LinkVisited},
  };
  return roles;
}

// palette.conf: "Role active-colour [disabled-colour]" per line; '#' starts a comment line.
// A style whose palette does not name every role is refused, so that no role falls back to
// the light system colours under a dark style.
bool parsePalette(const QString& text, QPalette* palette) {
  QPalette result;
  QSet<QPalette::ColorRole> seen;
  const QStringList lines = text.split('\n');
  for (const QString& raw : lines) {
    const QString line = raw.trimmed();
    if (line.isEmpty() || line.startsWith('#'))
      continue;
    const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
    if (parts.size() < 2 || parts.size() > 3 || !roleNames().contains(parts[0]))
      return false;
    const QColor normal(parts[1]);
    // Without a third column the disabled colour is the normal one.
    const QColor disabled(parts.size() == 3 ? parts[2] : parts[1]);
    if (!normal.isValid() || !disabled.isValid())
      return false;
    const QPalette::ColorRole role = roleNames().value(parts[0]);
    result.setColor(QPalette::Active, role, normal);
    result.setColor(QPalette::Inactive, role, normal);
    result.setColor(QPalette::Disabled, role, disabled);
    seen.insert(role);
  }
  // The set counts distinct roles. A file that names 19 of the 20 roles and one of them twice has
  // enough lines but is still refused; in a complete file, the later of two lines for one role
  // wins.
  if (seen.size() != roleNames().size())
    return false;
  *palette = result;
  return true;
}

bool readText(const QString& path, QString* text) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
    return false;
  *text = QString::fromUtf8(file.readAll());
  return true;
}

}  // namespace

bool TStyleManager::TrySetStyle(const QString& name, bool showErrorDialog) {
  const QString folder = resourceRoot() + '/' + name.toLower() + '/';
  QString paletteText;
  QString styleSheet;
  QPalette palette;
  QStyle* fusion = nullptr;
  // The checks stop at the first failure, and the Fusion object comes last so that none is
  // created, and left without an owner, when a file is absent or malformed.
  const bool found = !name.isEmpty() && readText(folder + "palette.conf", &paletteText) &&
                     readText(folder + name.toLower() + ".qss", &styleSheet) &&
                     parsePalette(paletteText, &palette) &&
                     (fusion = QStyleFactory::create(QStringLiteral("Fusion"))) != nullptr;
  if (!found) {
    if (showErrorDialog) {
      QMessageBox box(QMessageBox::Critical, ApplicationTitle(),
                      QStringLiteral("Style '%1' not found").arg(name), QMessageBox::Ok);
      // Shows the name literally, even where it contains something that looks like markup.
      box.setTextFormat(Qt::PlainText);
      box.exec();
    }
    return false;
  }
  // The application takes ownership of the style object here.
  QApplication::setStyle(fusion);
  QApplication::setPalette(palette);
  qApp->setStyleSheet(styleSheet);
  activeStyle() = name;
  return true;
}

QString TStyleManager::ActiveStyleName() {
  return activeStyle();
}

void TStyleManager::SetResourceRoot(const QString& root) {
  resourceRoot() = root;
}

QString TStyleManager::ResourceRoot() {
  return resourceRoot();
}

}  // namespace kestrum::app
