#include "runtime/data/ogr.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>

#include "common/ascii.h"
#include "common/error.h"
#include "runtime/data/csv.h"
#include "runtime/data/geodoc.h"
#include "runtime/data/ogr_api.h"
#include "runtime/data/where.h"

// Where the module is installed, relative to the command's folder (CMake
// passes it, "../lib/qortavlo" for the usual layout).
#ifndef QV_OGR_FROM_BINDIR
#error "QV_OGR_FROM_BINDIR must give the installed module's folder"
#endif

namespace qv::rt {

namespace fs = std::filesystem;

namespace {

constexpr double kMissing = std::numeric_limits<double>::quiet_NaN();
constexpr const char* kModuleName = "qortavlo-ogr.so";

// The module is looked for where QORTAVLO_OGR_MODULE says, else beside the
// executable (the build folder), else where an installation puts it
// relative to the executable. Loaded once; a failure is kept and told again.
struct Module {
  const ogr::Api* api = nullptr;
  std::string error;
};

const Module& module() {
  static Module m;
  static std::once_flag once;
  std::call_once(once, [] {
    std::vector<std::string> places;
    if (const char* env = std::getenv("QORTAVLO_OGR_MODULE"); env && *env) {
      places.push_back(env);
    } else {
      std::error_code ec;
      const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
      if (!ec) {
        const fs::path bin = exe.parent_path();
        places.push_back((bin / kModuleName).string());
        places.push_back((bin / QV_OGR_FROM_BINDIR / kModuleName).lexically_normal().string());
      }
    }
    std::string tried;
    for (const auto& p : places) {
      std::error_code ec;
      if (!fs::exists(p, ec)) {
        tried += (tried.empty() ? "" : ", ") + p;
        continue;
      }
      void* h = ::dlopen(p.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) {
        m.error = "the GDAL reader " + p + " cannot be loaded (" + ::dlerror() + ")";
        return;
      }
      auto entry = reinterpret_cast<const ogr::Api* (*)()>(::dlsym(h, "qortavlo_ogr_api"));
      const ogr::Api* api = entry ? entry() : nullptr;
      if (!api || api->version != ogr::kApiVersion) {
        m.error = "the GDAL reader " + p + " does not belong to this qortavlo";
        return;
      }
      m.api = api;
      return;
    }
    m.error = "the GDAL reader " + std::string(kModuleName) + " is not installed (looked for " +
              tried + ")";
  });
  return m;
}

const ogr::Api& api(const std::string& what) {
  const Module& m = module();
  if (!m.api) throw UserError(what + " cannot be read: " + m.error + ".");
  return *m.api;
}

ogr::OpenRequest requestFor(const std::string& source, FileKind kind) {
  ogr::OpenRequest r;
  r.source = source;
  switch (kind) {
    case FileKind::Shp:
    case FileKind::Dbf: r.drivers = {"ESRI Shapefile"}; break;
    case FileKind::Gpkg: r.drivers = {"GPKG"}; break;
    case FileKind::Fgb: r.drivers = {"FlatGeobuf"}; break;
    case FileKind::Gml:
      r.drivers = {"GML"};
      // Reading is no reason to write a schema file into the user's folder.
      r.openOptions = {"WRITE_GFS=NO"};
      break;
    case FileKind::Kml: r.drivers = {"LIBKML", "KML"}; break;
    case FileKind::Database:
      // Tables without geometry are members too.
      r.openOptions = {"LIST_ALL_TABLES=YES"};
      break;
    default: break;
  }
  return r;
}

// Where the passwords of a text stand (offset, length), in order: the
// values of password=... (libpq keywords, also quoted: password='a b') and
// the password of a scheme://user:password@host address.
std::vector<std::pair<size_t, size_t>> passwordSpans(std::string_view s) {
  std::vector<std::pair<size_t, size_t>> spans;
  for (size_t at = 0; (at = s.find("password=", at)) != std::string_view::npos;) {
    const size_t from = at + 9;
    size_t end;
    if (from < s.size() && s[from] == '\'') {
      end = s.find('\'', from + 1);
      end = end == std::string_view::npos ? s.size() : end + 1;
    } else {
      end = std::min(s.find_first_of(" \t", from), s.size());
    }
    spans.emplace_back(from, end - from);
    at = end;
  }
  if (size_t scheme = s.find("://"); scheme != std::string_view::npos) {
    const size_t at = s.find('@', scheme + 3), colon = s.find(':', scheme + 3);
    if (at != std::string_view::npos && colon != std::string_view::npos && colon < at)
      spans.emplace_back(colon + 1, at - colon - 1);
  }
  std::sort(spans.begin(), spans.end());
  // A span inside another (a "password=" within a password) is the other's.
  for (size_t i = 1; i < spans.size();)
    if (spans[i].first < spans[i - 1].first + spans[i - 1].second) spans.erase(spans.begin() + i);
    else ++i;
  return spans;
}

// GDAL's reason as the end of a sentence: one line, blanks runs made one
// (libpq indents and tabs its lines), a closing mark, and no password the
// connection string carries.
std::string reasonText(const std::string& reason, const std::string& source) {
  std::string r;
  for (char c : reason) {
    const bool blank = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    if (!blank) r += c;
    else if (!r.empty() && r.back() != ' ') r += ' ';
  }
  while (!r.empty() && r.back() == ' ') r.pop_back();
  for (const auto& [from, length] : passwordSpans(source)) {
    std::string secret = source.substr(from, length);
    if (secret.size() >= 2 && secret.front() == '\'' && secret.back() == '\'')
      secret = secret.substr(1, secret.size() - 2);
    if (secret.size() < 3) continue;
    for (size_t p; (p = r.find(secret)) != std::string::npos;) r.replace(p, secret.size(), "***");
  }
  r = hidePasswords(r);
  if (r.empty() || (r.back() != '.' && r.back() != '?' && r.back() != '!')) r += '.';
  return r;
}

// Days (or seconds) since 1 January 1960 from an ISO date, date-time or time.
double isoValue(const std::string& t, ogr::FieldKind kind) {
  int y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
  if (kind == ogr::FieldKind::Time) {
    if (std::sscanf(t.c_str(), "%d:%d:%d", &hh, &mm, &ss) != 3) return kMissing;
    return hh * 3600.0 + mm * 60.0 + ss;
  }
  if (std::sscanf(t.c_str(), "%d-%d-%d", &y, &m, &d) != 3) return kMissing;
  const double days = static_cast<double>(daysFrom1960(y, m, d));
  if (kind == ogr::FieldKind::Date) return days;
  if (t.size() > 10) std::sscanf(t.c_str() + 11, "%d:%d:%d", &hh, &mm, &ss);
  return days * 86400 + hh * 3600.0 + mm * 60.0 + ss;
}

// Fills column `k` with a field's values, each repeated over its feature's
// rows (`rowsOf`, features without rows left out).
template <class RowsOf>
void fillColumn(Column& k, const ogr::Field& f, size_t nf, size_t rows, const RowsOf& rowsOf) {
  using ogr::FieldKind;
  const bool dated = f.kind == FieldKind::Date || f.kind == FieldKind::DateTime ||
                     f.kind == FieldKind::Time;
  if (f.kind == FieldKind::Integer || f.kind == FieldKind::Real || dated) {
    k.type = host::kNumeric;
    k.width = 8;
    k.num.reserve(rows);
    for (size_t i = 0; i < nf; ++i) {
      const double v = dated ? isoValue(f.texts[i], f.kind) : f.numbers[i];
      k.num.insert(k.num.end(), rowsOf(i), v);
    }
    if (f.kind == FieldKind::Date) k.format = "DATE", k.formatWidth = 9;
    if (f.kind == FieldKind::DateTime) k.format = "DATETIME", k.formatWidth = 19;
    if (f.kind == FieldKind::Time) k.format = "TIME", k.formatWidth = 8;
    return;
  }
  k.type = host::kCharacter;
  k.width = 1;
  k.offsets.reserve(rows + 1);
  k.offsets.push_back(0);
  for (size_t i = 0; i < nf; ++i) {
    std::string_view t = f.texts[i];
    while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
    k.width = std::max(k.width, static_cast<int>(std::min<size_t>(t.size(), 32767)));
    for (size_t r = rowsOf(i); r > 0; --r) {
      k.arena.append(t);
      k.offsets.push_back(k.arena.size());
    }
  }
}

Table ogrTable(ogr::LayerData& d, const std::string& file, VarNameRule rule, const NoteFn& note) {
  const size_t nf = d.fids.size();
  // Rows per feature: a plain table has one; a map layer one per point
  // and one more after each line part.
  std::vector<size_t> rowCount(nf, 1);
  if (d.hasGeometry) {
    for (size_t f = 0; f < nf; ++f) {
      size_t n = 0;
      for (uint64_t p = d.firstPart[f]; p < d.firstPart[f + 1]; ++p)
        n += d.firstPoint[p + 1] - d.firstPoint[p] + (d.partKind[p] == ogr::PartKind::Line);
      rowCount[f] = n;
    }
  }
  size_t rows = 0;
  for (size_t n : rowCount) rows += n;
  auto rowsOf = [&](size_t f) { return rowCount[f]; };

  // ID: the "id" (or "ID") attribute, else the feature id.
  int idField = -1;
  if (d.hasGeometry)
    for (size_t i = 0; i < d.fields.size() && idField < 0; ++i)
      if (d.fields[i].name == "id" || d.fields[i].name == "ID") idField = static_cast<int>(i);

  std::vector<std::string> header;
  if (d.hasGeometry) header = {"ID", "SEGMENT", "LONG", "LAT"};
  std::vector<size_t> kept;
  for (size_t i = 0; i < d.fields.size(); ++i) {
    if (static_cast<int>(i) == idField) continue;
    kept.push_back(i);
    header.push_back(d.fields[i].name);
  }
  if (d.hasZ) header.push_back("ALT");
  std::vector<std::string> names = makeVariableNames(header, rule, file, note);

  Table t;
  t.source = file;
  t.crs = d.crs;
  t.rows = rows;
  const size_t lead = d.hasGeometry ? 1 : 0;
  t.columns.resize(lead + kept.size());
  if (d.hasGeometry) {
    ogr::Field id;
    if (idField >= 0) {
      id = std::move(d.fields[static_cast<size_t>(idField)]);
      // A text id that always reads as a number is numeric, as in GeoJSON.
      if (id.kind == ogr::FieldKind::String) {
        std::vector<double> numbers(nf);
        bool numeric = true;
        for (size_t f = 0; f < nf && numeric; ++f)
          numeric = trimBlanks(id.texts[f]).empty() ? (numbers[f] = kMissing, true)
                                           : cellNumber(id.texts[f], &numbers[f]);
        if (numeric) id.kind = ogr::FieldKind::Real, id.numbers = std::move(numbers);
      } else if (id.kind != ogr::FieldKind::Integer && id.kind != ogr::FieldKind::Real) {
        id.kind = ogr::FieldKind::String;
      }
    } else {
      id.kind = ogr::FieldKind::Integer;
      id.numbers.assign(d.fids.begin(), d.fids.end());
    }
    fillColumn(t.columns[0], id, nf, rows, rowsOf);
    t.columns[0].format.clear();
    t.columns[0].name = names[0];
  }
  const size_t firstField = d.hasGeometry ? 4 : 0;
  for (size_t i = 0; i < kept.size(); ++i) {
    Column& k = t.columns[lead + i];
    fillColumn(k, d.fields[kept[i]], nf, rows, rowsOf);
    k.name = names[firstField + i];
    std::vector<double>().swap(d.fields[kept[i]].numbers);
    std::vector<std::string>().swap(d.fields[kept[i]].texts);
  }
  if (!d.hasGeometry) return t;

  Column seg, lon, lat, alt;
  seg.name = names[1];
  lon.name = names[2];
  lat.name = names[3];
  for (Column* c : {&seg, &lon, &lat, &alt}) c->num.reserve(rows);
  for (size_t f = 0; f < nf; ++f) {
    double segment = 0;
    for (uint64_t p = d.firstPart[f]; p < d.firstPart[f + 1]; ++p) {
      ++segment;
      for (uint64_t i = d.firstPoint[p]; i < d.firstPoint[p + 1]; ++i) {
        seg.num.push_back(segment);
        lon.num.push_back(d.x[i]);
        lat.num.push_back(d.y[i]);
        alt.num.push_back(d.z[i]);
      }
      if (d.partKind[p] == ogr::PartKind::Line) {
        for (Column* c : {&lon, &lat, &alt}) c->num.push_back(kMissing);
        seg.num.push_back(segment);
      }
    }
  }
  t.columns.push_back(std::move(seg));
  t.columns.push_back(std::move(lon));
  t.columns.push_back(std::move(lat));
  if (d.hasZ) {
    alt.name = names.back();
    t.columns.push_back(std::move(alt));
  }
  return t;
}

}  // namespace

bool isConnectionString(std::string_view place) {
  size_t colon = place.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i)
    if (!isAlpha(place[i])) return false;
  return true;
}

std::string hidePasswords(std::string_view text) {
  std::string s(text);
  const auto spans = passwordSpans(text);
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) s.replace(it->first, it->second, "***");
  return s;
}

std::vector<std::string> ogrLayerNames(const std::string& source, FileKind kind,
                                       const std::string& what) {
  const ogr::Api& a = api(what);
  std::vector<std::string> names;
  std::string error;
  if (!a.layers(requestFor(source, kind), &names, &error))
    throw UserError(what + " cannot be opened: " + reasonText(error, source));
  return names;
}

std::string databaseCondition(const ResolvedFile& file, const std::string& where) {
  std::unique_ptr<WhereExpr> expr;
  try {
    expr = parseWhere(where);
  } catch (const UserError&) {
    return {};  // told when the data set is opened
  }
  const std::string what = "Data set " + file.library + "." + file.member;
  std::vector<ogr::Field> fields;
  std::string error;
  if (!api(what).fields(requestFor(file.path, file.kind), file.object, &fields, &error))
    throw UserError(what + " cannot be read: " + reasonText(error, file.path));
  // Only a field that keeps its name in the table: not one the map rows'
  // columns rename, nor one of two that differ only in letter case.
  return expr->sqlCondition([&](std::string_view name) -> std::string {
    for (const char* own : {"ID", "SEGMENT", "LONG", "LAT", "ALT"})
      if (sameNoCase(name, own)) return {};
    const ogr::Field* found = nullptr;
    for (const auto& f : fields) {
      if (!sameNoCase(f.name, name)) continue;
      if (found) return {};
      found = &f;
    }
    if (!found || !isValidName(found->name)) return {};
    const bool numeric =
        found->kind == ogr::FieldKind::Integer || found->kind == ogr::FieldKind::Real;
    return numeric ? found->name : std::string();
  });
}

Table readOgrTable(const ResolvedFile& file, const std::string& filter, VarNameRule names,
                   const NoteFn& note) {
  const std::string shown = hidePasswords(file.path);
  const std::string what = "Data set " + file.library + "." + file.member + " (" + shown +
                           (file.object.empty() ? "" : ", layer " + file.object) + ")";
  return geo::guarded(shown, [&] {
    // GDAL reads a Shapefile without its .dbf as one without attributes;
    // that would lose the names and the ids quietly.
    if (file.kind == FileKind::Shp) {
      const std::string stem = file.path.substr(0, file.path.size() - 4);
      std::error_code ec;
      if (!fs::exists(stem + ".dbf", ec) && !fs::exists(stem + ".DBF", ec))
        throw UserError(what + " cannot be read: the Shapefile has no " +
                        fs::path(stem).filename().string() +
                        ".dbf beside it, which holds its attributes.");
      // The header gives the file's length (bytes 24-27, big-endian, in
      // 16-bit words): a file cut short says so rather than failing mid-way.
      unsigned char header[28];
      if (std::FILE* in = std::fopen(file.path.c_str(), "rb")) {
        const size_t got = std::fread(header, 1, sizeof header, in);
        std::fclose(in);
        const uint64_t size = fs::file_size(file.path, ec);
        const uint64_t said = got == sizeof header
                                  ? 2 * ((uint64_t{header[24]} << 24) | (uint64_t{header[25]} << 16) |
                                         (uint64_t{header[26]} << 8) | header[27])
                                  : 0;
        if (!ec && (got < sizeof header || size < said))
          throw UserError(what + " cannot be read: the .shp file is cut short (" +
                          std::to_string(size) + " bytes" +
                          (said ? ", its header says " + std::to_string(said) : "") + ").");
      }
    }
    const ogr::Api& a = api(what);
    ogr::LayerData data;
    std::string error;
    if (!a.read(requestFor(file.path, file.kind), file.object, filter, geo::kMaxVertices, &data,
                &error))
      throw UserError(what + " cannot be read: " + reasonText(error, file.path));
    return ogrTable(data, shown, names, note);
  });
}

}  // namespace qv::rt
