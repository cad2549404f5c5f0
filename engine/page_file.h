// A page file that appears under its name only when it is complete, even
// when the program is killed half-way: on Linux it is written as an unnamed
// file in the page's folder (O_TMPFILE) and linked under its name at the
// end; where the file system cannot make unnamed files, and on Windows,
// under a temporary name (".NAME.PID-N") that is renamed at the end
// (MoveFileExW on Windows).
//
// Every program that writes pages uses it. page_file.cpp holds what every
// platform shares; page_file_posix.cpp and page_file_windows.cpp the rest.
// One object is one page, used by one thread.
#pragma once

#include <functional>
#include <string>
#include <system_error>

namespace vtx {

class PageFile {
 public:
  // unnamed: try an unnamed file first (false: go straight to the
  // temporary name, as on a file system without unnamed files; Windows has
  // none).
  explicit PageFile(bool unnamed = true) : tryUnnamed_(unnamed) {}
  ~PageFile();  // a file not given its name is removed
  PageFile(const PageFile&) = delete;
  PageFile& operator=(const PageFile&) = delete;

  // Opens the file that is to become pagePath, in pagePath's folder, with
  // the mode any new file gets (0666 less the umask).
  std::error_code Open(const std::string& pagePath);
  int fd() const { return fd_; }

  // For the complete file: gives it the name pagePath when nothing has that
  // name, and closes it. When something has, returns EEXIST and changes
  // nothing (Replace may follow). Any other failure leaves nothing behind.
  std::error_code Publish();
  // Puts the complete file in place of what has the name now, in one step,
  // and closes it.
  std::error_code Replace();
  // Publish, and Replace when the name is taken: for programs that put a
  // page in place of whatever has its name, with no checks between.
  std::error_code PutInPlace();

 private:
  // Takes pagePath as the page, and its folder.
  void SetPage(const std::string& pagePath);
  std::error_code OpenNamed();
  // Gives temp_ the first free temporary name for which make(name) succeeds
  // (make returns 0 or an errno value; EEXIST moves on to the next name).
  std::error_code TakeTemporaryName(const std::function<int(const std::string&)>& make);
  std::error_code CloseFile();

  bool tryUnnamed_;
  bool unnamed_ = false;
  std::string page_;
  std::string folder_;  // page_'s folder, "." for none
  std::string temp_;    // the temporary name while it exists
  int fd_ = -1;
};

// True when what has the name path is itself a directory (not a link to
// one): the one thing a page cannot be put in place of, which programs that
// convert into a name the user gave say before converting.
bool IsDirectoryName(const std::string& path);

// Removes what killed runs of this program left in folder: files named
// ".PAGE.PID-N" where PAGE ends in ".htm" or ".html" (in any case) and
// process PID is gone.
// Never fails; what cannot be removed stays.
void RemoveLeftoverPages(const std::string& folder);

}  // namespace vtx
