/*
 * Reads one directory, keeps the regular files whose names pass the mask and fills the list with
 * them. The constructor and the directory and mask setters store their value and then call Update,
 * which rebuilds the items, so item pointers taken earlier are dead afterwards. MatchesPattern
 * tests one pattern of the mask against the whole name.
 */
#include "wizard/file_list.h"

#include <QDir>
#include <QFileInfo>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

// Gives every entry the list's item height.
class HeightDelegate : public QStyledItemDelegate {
 public:
  HeightDelegate(const int& height, QObject* parent) : QStyledItemDelegate(parent), height_(height) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(height_);
    return size;
  }

 private:
  // Refers to the list's own itemHeight_, so setItemHeight needs only a new layout, not a new
  // delegate.
  const int& height_;
};

// "*" matches any run of characters, "?" any one; the rest must be equal,
// case ignored.
bool MatchesPattern(QStringView name, QStringView pattern) {
  qsizetype n = 0, p = 0, starP = -1, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
      // A star first matches nothing; on a later mismatch it takes one more character and matching
      // restarts behind it. For "*.pas" on "a.b.pas" the star grows to "a.b" before the rest fits.
      starP = p++;
      starN = n;
    } else if (p < pattern.size() &&
               (pattern[p] == QLatin1Char('?') || pattern[p].toCaseFolded() == name[n].toCaseFolded())) {
      ++p;
      ++n;
    } else if (starP >= 0) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == QLatin1Char('*')) ++p;
  return p == pattern.size();
}

}  // namespace

FileListBox::FileListBox(QWidget* parent) : QListWidget(parent) {
  setItemDelegate(new HeightDelegate(itemHeight_, this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  directory_ = QDir::cleanPath(QDir::currentPath());
  Update();
}

void FileListBox::setDirectory(const QString& path) {
  directory_ = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  Update();
}

void FileListBox::setMask(const QString& mask) {
  mask_ = mask;
  Update();
}

void FileListBox::setItemHeight(int height) {
  itemHeight_ = height;
  doItemsLayout();
}

void FileListBox::Update() {
  clear();
  // Hidden files stay out, as do directories, devices and broken links.
  const QFileInfoList entries = QDir(directory_).entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
  QStringList names;
  for (const QFileInfo& entry : entries) {
    if (entry.isFile() && MatchesMask(entry.fileName(), mask_)) names.append(entry.fileName());
  }
  std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
    int order = a.compare(b, Qt::CaseInsensitive);
    // Names that differ only in case, such as "A.pas" and "a.pas", fall back to an exact
    // comparison, which fixes their order.
    return order != 0 ? order < 0 : a < b;
  });
  addItems(names);
}

bool FileListBox::MatchesMask(const QString& name, const QString& mask) {
  const QStringList patterns = mask.split(QLatin1Char(';'), Qt::SkipEmptyParts);
  return std::any_of(patterns.begin(), patterns.end(), [&name](const QString& raw) {
    QString pattern = raw.trimmed();
    if (MatchesPattern(name, pattern)) return true;
    // "README" fails "*.*" for want of a dot, then passes against the "*" left after chopping.
    return pattern.endsWith(QLatin1String(".*")) && !name.contains(QLatin1Char('.')) &&
           MatchesPattern(name, pattern.chopped(2));
  });
}
