// The wizard's input file list: the ordinary files of one directory whose
// names match a mask of ";"-separated "*"/"?" patterns, case-insensitively,
// sorted by name without regard to case, several selectable at once.
//
// The list reads the directory whenever the directory or the mask changes,
// which drops the selection. GUI thread only; owned by its parent widget.
#pragma once

#include <QListWidget>
#include <QString>

class FileListBox : public QListWidget {
  Q_OBJECT

 public:
  explicit FileListBox(QWidget* parent = nullptr);

  // The directory listed: an absolute path, "/" only for the root.
  QString directory() const { return directory_; }
  void setDirectory(const QString& path);
  QString mask() const { return mask_; }
  void setMask(const QString& mask);
  // Height of one entry in pixels.
  void setItemHeight(int height);
  // Reads the directory again (the selection is lost).
  void Update();

  // True when name matches one of mask's patterns, case ignored. As on the
  // systems the masks come from, a pattern ending in ".*" also matches a
  // name without a dot, so "*.*" matches every name.
  static bool MatchesMask(const QString& name, const QString& mask);

 private:
  QString directory_;
  QString mask_ = QStringLiteral("*.*");
  int itemHeight_ = 13;
};
