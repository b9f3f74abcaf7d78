#include "frontend/file_chooser.h"

#include <QtWidgets/QFileDialog>

QString choose_sequence_file(QWidget* parent) {
  // getOpenFileName only offers files that exist, so a typed name that does
  // not exist is refused by the dialog itself.
  return QFileDialog::getOpenFileName(parent, QStringLiteral("Open TRV File"),
                                      QStringLiteral("."),
                                      QStringLiteral("TRV Files (*.trv)"));
}
