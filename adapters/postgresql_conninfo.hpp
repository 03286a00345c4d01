#pragma once
// A PostgreSQL connection text (a postgresql:// URI or a key=value list) as
// libpq reads it, for messages, dumps and logs: whatever is shown is rebuilt
// from libpq's own parse and never holds the password, nor a fragment of a
// text libpq could not read. Every place that shows a connection goes through
// here, so there is one rule to check.
#include <string>

namespace mirovandel {

struct ConnectionText {
    // libpq reads the text, and as its writer meant it: a URI whose parse put
    // an '@' into the host or database, or a word into the port, had an
    // unencoded '@', '/' or ':' in its user part (a password), and is not
    // readable here, so that nothing of it is sent to a name server or shown.
    bool readable = false;
    // Rebuilt from the parse, in the text's own form, the password as "***";
    // a neutral phrase when the text is not readable.
    std::string shown;
    // "PostgreSQL server host 'h' port 5432 database 'd'" (readable only).
    std::string server;
    // Why it is not readable ("it holds ..."), in words that quote nothing of
    // the text.
    std::string why;
    // The password as parsed, to keep it out of the server's later messages.
    std::string password;
};

ConnectionText readConnectionText(const std::string& text);

// readConnectionText(text).shown: for logs, notices and dumps.
std::string redactConnectionString(const std::string& text);

// text with every occurrence of password replaced by "***".
std::string withoutPassword(std::string text, const std::string& password);

}  // namespace mirovandel
