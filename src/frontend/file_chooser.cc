#include "frontend/file_chooser.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QSettings>
#include <QtWidgets/QFileDialog>

#include "frontend/player_dialog.h"

namespace {
const char* const kLastFolderKey = "last_folder";
}  // namespace

QString choose_sequence_file(QWidget* parent) {
  // The folder of the last file chosen, while it still exists; the current
  // folder on a first start.
  auto settings = player_settings();
  QString folder = settings->value(QString::fromLatin1(kLastFolderKey)).toString();
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QStringLiteral(".");
  // getOpenFileName only offers files that exist, so a typed name that does
  // not exist is refused by the dialog itself.
  const QString path = QFileDialog::getOpenFileName(
      parent, QStringLiteral("Open TRV File"), folder,
      QStringLiteral("TRV Files (*.trv)"));
  if (!path.isEmpty())
    settings->setValue(QString::fromLatin1(kLastFolderKey),
                       QFileInfo(path).absolutePath());
  return path;
}
