#pragma once
// The file-name service over one base directory (the visualisation's).
// Relative names come in Windows form ("Standard\F_Exit_1280.gif") and in
// whatever letter case the caller wrote; the files on disk keep theirs.
#include <cstdint>
#include <string>

#include "host/services.hpp"

namespace mirovandel {

class BaseDirFileNameService : public FileNameService {
  public:
    // base must be an existing directory (VbError 76 naming it otherwise); a
    // relative base is taken from the current directory at construction.
    // followLinksOutside lets symbolic links lead out of base (the host
    // setting follow_links_outside), for installations laid out with links.
    BaseDirFileNameService(std::string base, std::int16_t operatingAllowed = 1,
                           bool followLinksOutside = false);

    // Backslashes (and slashes) separate components; each component missing
    // in this letter case takes the directory entry that matches it without
    // regard to case (the exact name wins; among several, the first in byte
    // order). Components that match nothing stay as given, so a missing file
    // still gets a path. Refuses with VbError(kServiceError) an empty name and
    // one that would leave the base: a ".." component, a leading backslash or
    // slash, a drive ("C:"); and, unless links may lead outside, a name whose
    // path leaves the base once every symbolic link in it is followed (a
    // link to nothing included, which a write would create outside). The
    // path returned is the one inside the base, links not replaced.
    std::string ResolvePath(const std::string& name) override;
    std::int16_t OperatingAllowed() override { return operatingAllowed_; }

    const std::string& base() const { return base_; }

  private:
    std::string base_;
    std::string realBase_;  // base_ with its own links followed
    std::int16_t operatingAllowed_;
    bool followLinksOutside_;
};

// Case-insensitive equality of two UTF-8 names as Windows would see it for
// ASCII and Latin-1 letters ("Ä" and "ä" match; other scripts compare exactly).
bool sameNameIgnoringCase(const std::string& a, const std::string& b);

}  // namespace mirovandel
