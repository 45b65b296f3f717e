// Database connection strings as a library's place: telling them from
// folders, keeping their passwords out of every text, and the time limits a
// PostgreSQL connection gets by default.
//
// A connection string is read the way libpq reads one: "keyword = value"
// pairs (blanks around "=" allowed, a value quoted in '...' with "\'" and
// "\\" inside, or unquoted up to a blank with "\" taking the next character
// as it is), or a URI scheme://user:password@host/... whose query may hold
// keywords too (?password=...&...).
#pragma once

#include <string>
#include <string_view>

namespace qv::rt {

// Whether a library's place is a GDAL connection string ("PG:dbname=gis",
// "postgresql://...": a scheme of two or more letters and a colon) rather
// than a folder.
bool isConnectionString(std::string_view place);

// `text` with its passwords shown as "***", for every message and the log:
//  - the values of the keywords password and sslpassword, in any letter
//    case, wherever they stand in `text`;
//  - the whole user information of a URI (everything between "://" and the
//    last "@" before the next blank), the user name too;
//  - where `connection` is given, that connection string wherever it
//    stands in `text` (a keyword without "=", "password Secret", counts as
//    one here, and a value runs on over words that are no "keyword="), and
//    the pieces of its passwords that a database's message may quote
//    (libpq names the word it stumbles on, or the host it took from a
//    password holding "@"): each piece of three or more characters
//    anywhere, any piece standing in quotes.
// The one masking of passwords: whatever puts a connection string, or a
// database's reason for a failure, into text passes it through here.
std::string hidePasswords(std::string_view text, std::string_view connection = {});

// Whether a connection string is PostgreSQL's ("PG:...", or a URI
// postgresql:// or postgres://), in any letter case.
bool isPostgresConnection(std::string_view connection);

// Defaults a user would not notice, for a connection string that does not
// set its own.
inline constexpr int kConnectTimeoutSeconds = 30;
inline constexpr const char* kStatementTimeout = "10min";

// A PostgreSQL connection string with connect_timeout=30 added, unless it
// sets connect_timeout itself, names a service (whose file may set it), or
// PGCONNECT_TIMEOUT or PGSERVICE is set. Other connection strings are
// returned as they are.
std::string withConnectTimeout(std::string_view connection);

// The statement that gives a PostgreSQL session the default statement
// time-out, only where neither the server (role, database, configuration)
// nor the connection string (options='-c statement_timeout=...') set one.
std::string statementTimeoutStatement();

}  // namespace qv::rt
