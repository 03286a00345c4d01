#pragma once
// The libmdb side of the Jet engine, linked only into the reader program
// (mirovandel-jet-reader): libmdb trusts the file it reads, so a damaged file
// may crash it or make it loop, which must cost that program, never a host.
//
// Each function returns the answer's payload (jet_protocol.hpp) and throws
// VbError (kDatabaseError) naming the file, and the table where one is concerned.
#include <string>

namespace mirovandel::jetreader {

// The user tables in catalogue order (system tables left out).
std::string tableNames(const std::string& path);
// The whole table, its name matched ignoring letter case; fails when fewer
// rows can be read than the table declares.
std::string table(const std::string& path, const std::string& name);

}  // namespace mirovandel::jetreader
