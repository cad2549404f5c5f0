/*
 * Stores two choices as strings through QSettings. Each call builds its own QSettings from
 * kOrganization and program_, so nothing is cached here and objects with the same program_ share
 * one set of values.
 */
#include "wizard/desktop_settings.h"

#include <QSettings>

namespace vtx::ui {
namespace {

const QString kOrganization = QStringLiteral("Velltext");
const QString kFormatKey = QStringLiteral("PageFormat");
const QString kFolderKey = QStringLiteral("OutputFolder");

}  // namespace

PageFormat DesktopSettings::Format() const {
  const QSettings settings(kOrganization, program_);
  // The match is exact and case-sensitive: a stored "HTML5" reads as kClassic.
  return settings.value(kFormatKey).toString() == QLatin1String("html5") ? PageFormat::kHtml5 : PageFormat::kClassic;
}

void DesktopSettings::SetFormat(PageFormat format) {
  QSettings settings(kOrganization, program_);
  settings.setValue(kFormatKey, format == PageFormat::kHtml5 ? QStringLiteral("html5") : QStringLiteral("classic"));
}

QString DesktopSettings::OutputFolder() const {
  const QSettings settings(kOrganization, program_);
  return settings.value(kFolderKey).toString();
}

void DesktopSettings::SetOutputFolder(const QString& folder) {
  QSettings settings(kOrganization, program_);
  settings.setValue(kFolderKey, folder);
}

}  // namespace vtx::ui
