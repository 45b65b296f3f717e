#!/usr/bin/env bash
# Data sets from a PostGIS database: a PostgreSQL server of its own (Debian's
# postgresql-15-postgis-3, installed here when missing) in a temporary
# folder, on 127.0.0.1 at a free port, with password login. The US states
# (a TopoJSON object) and the airports (a CSV file, typed columns) are
# loaded with ogr2ogr; the same map drawn once from the files and once from
# the database must come out alike. Bad sources (a wrong password, a table
# that does not exist, a port where nothing listens) must each end the step
# with one clean error naming the library and member, and no password may
# reach the log. WHERE= selects the same rows from the database as from a
# file of the same values, for every type of number; passwords in every
# form libpq reads stay out of everything a run writes; a server that does
# not answer or a statement that does not end are given up after their
# time-outs, and SIGINT or SIGTERM cancel the statement the server runs.
# Points made in SQL and counted in the database (AGGREGATE=) draw the maps
# the same points in files draw, in no more cells than the map's pixels.
#
# Usage: run.sh QORTAVLO IMAGE_COMPARE WORKDIR
# Exit status 77 (skipped) only when the server cannot be had; any other
# failure fails.
set -u
# shellcheck source=../script_lib.sh
. "$(dirname "$0")/../script_lib.sh"
script_args "$@"
# The example data of the repository.
data=$root/examples/data
pgbin=${QORTAVLO_PGBIN:-/usr/lib/postgresql/15/bin}
postgis_control=/usr/share/postgresql/15/extension/postgis.control

for f in us-states-10m.topojson airports.csv; do
  [ -s "$data/$f" ] || fail "the example data file $data/$f is missing"
done

# --- the server and the loader, installed when missing
need=""
[ -x "$pgbin/initdb" ] && [ -x "$pgbin/pg_ctl" ] || need="$need postgresql-15"
[ -f "$postgis_control" ] || need="$need postgresql-15-postgis-3"
command -v psql > /dev/null || need="$need postgresql-client-15"
command -v ogr2ogr > /dev/null || need="$need gdal-bin"
command -v pdftotext > /dev/null || need="$need poppler-utils"
command -v python3 > /dev/null || fail "python3 is needed (a listener that never answers)"
if [ -n "$need" ]; then
  install_packages "PostGIS server" postgresql postgresql-15-postgis-3 gdal-bin poppler-utils
  [ -x "$pgbin/initdb" ] && [ -f "$postgis_control" ] ||
    skip "no PostGIS server: the packages were installed but $pgbin/initdb or PostGIS is missing"
  command -v ogr2ogr > /dev/null || fail "gdal-bin was installed but ogr2ogr is missing"
fi

# The server refuses to run as root: as root it runs as postgres.
if [ "$(id -u)" -eq 0 ]; then
  id postgres > /dev/null 2>&1 || fail "there is no postgres user to run the server as"
  as_server() { runuser -u postgres -- "$@"; }
else
  as_server() { "$@"; }
fi

# A TCP port nothing listens on (the kernel's pick, let go again).
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2> /dev/null && return
  local p
  for _ in $(seq 50); do
    p=$((20000 + RANDOM % 30000))
    (exec 3<> "/dev/tcp/127.0.0.1/$p") 2> /dev/null || { echo "$p"; return; }
  done
  return 1
}

# --- a server of our own, stopped on every path
tmp=$(mktemp -d /tmp/qv-postgis.XXXXXX) || fail "no temporary folder"
server_up=""
listener=""
cleanup() {
  [ -n "$listener" ] && kill "$listener" 2> /dev/null
  [ -n "$server_up" ] && as_server "$pgbin/pg_ctl" -D "$tmp/data" -m immediate stop > /dev/null 2>&1
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
chmod 700 "$tmp"
[ "$(id -u)" -eq 0 ] && chown postgres: "$tmp"

user=mapper
secret="Qv${RANDOM}pw${RANDOM}Zx"
wrong="Wr${RANDOM}ng${RANDOM}Pw"
printf '%s\n' "$secret" > "$tmp/pwfile"
[ "$(id -u)" -eq 0 ] && chown postgres: "$tmp/pwfile"
as_server "$pgbin/initdb" -D "$tmp/data" -U "$user" --pwfile="$tmp/pwfile" \
  --auth=scram-sha-256 -E UTF8 --locale=C > "$tmp/initdb.log" 2>&1 ||
  { cat "$tmp/initdb.log"; fail "initdb failed"; }
rm -f "$tmp/pwfile"

port=""
for _ in 1 2 3; do
  p=$(free_port) || fail "no free port found"
  server_up=1  # a start that timed out may still come up: stop it too
  if as_server "$pgbin/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w -t 60 \
       -o "-c listen_addresses=127.0.0.1 -p $p -k $tmp -c log_statement=all" start > /dev/null 2>&1; then
    port=$p
    break
  fi
done
[ -n "$port" ] || { tail -n 20 "$tmp/server.log"; fail "the PostgreSQL server did not start"; }

# The loaders take the password from the environment, never the command line.
export PGPASSWORD=$secret
pg_args=(-h 127.0.0.1 -p "$port" -U "$user" -v ON_ERROR_STOP=1 -q)
psql "${pg_args[@]}" -d postgres -c "CREATE DATABASE gis" > "$work/psql.log" 2>&1 &&
  psql "${pg_args[@]}" -d gis -c "CREATE EXTENSION postgis" >> "$work/psql.log" 2>&1 ||
  { cat "$work/psql.log"; fail "the database or the PostGIS extension could not be created"; }
load_target="PG:host=127.0.0.1 port=$port dbname=gis user=$user"
ogr2ogr -f PostgreSQL "$load_target" "$data/us-states-10m.topojson" states -nln states \
  > "$work/ogr2ogr.log" 2>&1 &&
  ogr2ogr -f PostgreSQL "$load_target" "$data/airports.csv" -oo AUTODETECT_TYPE=YES -nln airports \
    >> "$work/ogr2ogr.log" 2>&1 ||
  { cat "$work/ogr2ogr.log"; fail "ogr2ogr could not load the data"; }
# Values with a missing one, for the selections a database makes itself.
psql "${pg_args[@]}" -d gis -c "CREATE TABLE levels (code integer, v double precision,
    lon double precision, lat double precision);
  INSERT INTO levels VALUES (1, 1, -111, 39), (2, NULL, -112, 39), (3, 5, -111, 40),
    (4, 2.5, -112, 40);" >> "$work/psql.log" 2>&1 ||
  { cat "$work/psql.log"; fail "the table levels could not be made"; }
# Numbers of every type, with the values a double cannot hold: NUMERIC of
# undeclared precision, of few digits and of 40 (values beyond a double's
# digits), real, double precision and NUMERIC holding NaN, and a bigint
# beyond 2^53. A view whose statement does not end; a view showing the
# session's statement time-out. A second role whose password holds a
# quote, an "@" and a blank.
tricky="Qv'At@Pw9x z"
psql "${pg_args[@]}" -d gis -c "CREATE TABLE nums (code integer, v numeric, v10 numeric(10,3),
    w numeric(40,30), r real, d double precision, n numeric, b bigint,
    lon double precision, lat double precision);
  INSERT INTO nums VALUES
    (1, 0.1, 0.1, 0.100000000000000000000000000001, 0.1, 1.5, 1, 1, -111, 39),
    (2, 0.2, 0.2, 0.199999999999999999999999999999, 0.2, 'NaN', 'NaN', 9007199254740993, -112, 39),
    (3, 0.3, 0.3, 0.300000000000000000000000000001, 0.3, NULL, NULL, 3, -111, 40),
    (4, 0.4, 0.4, 0.4, 0.4, -2, 3, NULL, -112, 40),
    (5, 0.5, 0.5, 0.5, 0.5, 0.3, 0.5, 5, -110, 40);
  CREATE VIEW slow AS SELECT l.code, l.lon, l.lat FROM levels l
    CROSS JOIN LATERAL (SELECT pg_sleep(600)) s;
  CREATE VIEW timeouts AS SELECT current_setting('statement_timeout') AS st,
    -111.5::float8 AS lon, 39.5::float8 AS lat;
  CREATE ROLE prober LOGIN PASSWORD 'Qv''At@Pw9x z';
  GRANT SELECT ON ALL TABLES IN SCHEMA public TO prober;" >> "$work/psql.log" 2>&1 ||
  { cat "$work/psql.log"; fail "the tables, views and role of the checks could not be made"; }
# Points made in SQL from a fixed seed: a sparse table (3000 points over
# the Four Corners, in three groups) and a dense one (200,000, crowding to
# the west), the sparse points as a point geometry, and a view whose
# coordinates cannot be computed.
psql "${pg_args[@]}" -d gis -c "SELECT setseed(0.25);
  CREATE TABLE sparse AS SELECT i AS id, i % 3 AS g, -114 + 12 * random() AS lon,
    31 + 11 * random() AS lat FROM generate_series(0, 2999) i;
  CREATE TABLE dense AS SELECT i AS id, -114 + 12 * random() * random() AS lon,
    31 + 11 * random() AS lat FROM generate_series(0, 199999) i;
  CREATE TABLE sparsegeom AS SELECT id, g,
    ST_SetSRID(ST_MakePoint(lon, lat), 4326)::geometry(Point, 4326) AS geom FROM sparse;
  CREATE VIEW divzero AS SELECT lon / (code - code) AS lon, lat FROM levels;" \
  >> "$work/psql.log" 2>&1 || { cat "$work/psql.log"; fail "the tables of points could not be made"; }
unset PGPASSWORD

# --- the same map from the files and from the database
run=$work/run
rm -rf "$run"
mkdir -p "$run/files" "$run/out-files" "$run/out-db" "$run/out-bad"
cp "$data/us-states-10m.topojson" "$data/airports.csv" "$run/files/"

# Four states with their airports, grouped by state: the group order and
# the legend follow the rows' order, the markers need numeric coordinates.
map_step() {  # $1 states member, $2 airports member
  cat << EOF
OPTIONS GRAPHWIDTH=640 GRAPHHEIGHT=480;
TITLE "Airports of the Four Corners";
PROC TAVLO MAPDATA=$1(WHERE=(name in ('Arizona' 'Colorado' 'New Mexico' 'Utah')))
           PLOTDATA=$2(WHERE=(state in ('AZ' 'CO' 'NM' 'UT')));
  CHOROMAP / MAPID=ID;
  SCATTER X=longitude Y=latitude / GROUP=state MARKERATTRS=(SYMBOL=circlefilled SIZE=5);
RUN;
EOF
}
connection="PG:host=127.0.0.1 port=$port dbname=gis user=$user password=$secret"
{ echo "LIBRARY src 'files';"; map_step src.us_states_10m_states src.airports; } > "$run/files.tav"
{ echo "LIBRARY pg '$connection';"; map_step pg.states pg.airports; } > "$run/db.tav"

draw() {  # $1 program, $2 output folder
  (cd "$run" && timeout 120 "$exe" --out "$2" "$1") > "$run/$2.stdout" 2> "$run/$2.log"
}
draw files.tav out-files
status=$?
[ "$status" = 0 ] || { cat "$run/out-files.log"; fail "the map from the files ended with status $status"; }
draw db.tav out-db
status=$?
[ "$status" = 0 ] || { cat "$run/out-db.log"; fail "the map from the database ended with status $status"; }
for d in out-files out-db; do
  [ -s "$run/$d/tavlo.png" ] || { cat "$run/$d.log"; fail "no $d/tavlo.png"; }
done
grep -q "^NOTE: Library PG is the database .*password=\*\*\*" "$run/out-db.log" ||
  { cat "$run/out-db.log"; fail "the log does not show the library's password as ***"; }
if ! cmp -s "$run/out-files/tavlo.png" "$run/out-db/tavlo.png"; then
  "$compare" --diff "$run/db.diff.png" \
    "$run/out-files/tavlo.png" "$run/out-db/tavlo.png" ||
    fail "the map from the database differs from the map from the files (difference $run/db.diff.png)"
fi

# --- WHERE selections the database makes itself select what the files do:
# a missing value is lower than every number here and NULL there.
printf 'code,v,lon,lat\n1,1,-111,39\n2,,-112,39\n3,5,-111,40\n4,2.5,-112,40\n' > "$run/files/levels.csv"
select_steps() {  # $1 library
  local w
  for w in "v < 3" "v > 2 and code <= 3" "v >= 1 and v ne 5" "3 > v or code = 3" "v in (1, 5) and lon < -110"; do
    echo "PROC TAVLO MAPDATA=$1.states(WHERE=(name = 'Utah')) PLOTDATA=$1.levels(WHERE=($w));"
    echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
  done
}
{ echo "LIBRARY src 'files';"; select_steps src | sed 's/src\.states/src.us_states_10m_states/'; } > "$run/select-files.tav"
{ echo "LIBRARY pg '$connection';"; select_steps pg; } > "$run/select-db.tav"
draw select-files.tav out-select-files || { cat "$run/out-select-files.log"; fail "the selections from the files failed"; }
draw select-db.tav out-select-db || { cat "$run/out-select-db.log"; fail "the selections from the database failed"; }
counts() {  # $1 log, $2 member: the rows each step selected from it
  grep -o "^NOTE: [0-9]* observations\\? selected from the data set [A-Z]*\\.$2" "$1" | cut -d' ' -f2 | tr '\n' ' '
}
[ "$(counts "$run/out-select-files.log" LEVELS)" = "3 1 2 4 2 " ] ||
  { cat "$run/out-select-files.log"; fail "the selections from the files: $(counts "$run/out-select-files.log" LEVELS)"; }
[ "$(counts "$run/out-select-db.log" LEVELS)" = "3 1 2 4 2 " ] ||
  { cat "$run/out-select-db.log"; fail "the selections from the database: $(counts "$run/out-select-db.log" LEVELS)"; }

# --- a condition on a column COMPUTE= makes (here v, made in the place of
# the database's own v) is never handed to the database: it is evaluated on
# the rows read, which are those a file gives; the rest may be handed over.
computed_step() {  # $1 library
  echo "PROC TAVLO MAPDATA=$1.states(WHERE=(name = 'Utah'))"
  echo "  PLOTDATA=$1.levels(COMPUTE=(v = v * 2, twice = code * 2) WHERE=(v < 5 and code >= 2 and twice ne 8));"
  echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
}
{ echo "LIBRARY src 'files';"; computed_step src | sed 's/src\.states/src.us_states_10m_states/'; } > "$run/computed-files.tav"
{ echo "LIBRARY pg '$connection';"; computed_step pg; } > "$run/computed-db.tav"
statements_before=$(wc -l < "$tmp/server.log")
draw computed-files.tav out-computed-files || { cat "$run/out-computed-files.log"; fail "the computed selection from the files failed"; }
draw computed-db.tav out-computed-db || { cat "$run/out-computed-db.log"; fail "the computed selection from the database failed"; }
for d in files db; do
  [ "$(counts "$run/out-computed-$d.log" LEVELS)" = "1 " ] ||
    { cat "$run/out-computed-$d.log"; fail "the computed selection from the $d: $(counts "$run/out-computed-$d.log" LEVELS)"; }
done
handed=$(tail -n +"$statements_before" "$tmp/server.log" | grep -o 'FROM "levels" WHERE .*' || true)
grep -q -F '"code" >= 2' <<< "$handed" || { echo "$handed"; fail "the database was not asked for code >= 2"; }
if grep -E '"v"|"twice"' <<< "$handed"; then
  fail "a condition on a computed column was handed to the database"
fi

# --- every type of number selects the same rows from the database as from
# a file of the same values (NaN and NULL both missing there). What the
# database can compare alike it compares, the numbers in their shortest
# text (0.1, not 0.10000000000000001); the rest (real, a bigint beyond
# 2^53) is compared here.
{
  echo "code,v,v10,w,r,d,n,b,lon,lat"
  echo "1,0.1,0.1,0.100000000000000000000000000001,0.1,1.5,1,1,-111,39"
  echo "2,0.2,0.2,0.199999999999999999999999999999,0.2,,,9007199254740993,-112,39"
  echo "3,0.3,0.3,0.300000000000000000000000000001,0.3,,,3,-111,40"
  echo "4,0.4,0.4,0.4,0.4,-2,3,,-112,40"
  echo "5,0.5,0.5,0.5,0.5,0.3,0.5,5,-110,40"
} > "$run/files/nums.csv"
number_selections=("v = 0.1" "v <= 0.3" "v in (0.1 0.2 0.3)" "v10 = 0.1" "v10 < 0.3"
  "w = 0.1" "w <= 0.3" "w in (0.1 0.2 0.3)" "r = 0.1" "r <= 0.3" "d < 1" "d > 0"
  "not (d >= 1)" "d ne 1.5" "d in (1.5 .)" "n is missing" "n >= 1" "b = 9007199254740993"
  "b = 9007199254740992" "v > 0.2 or d = 1.5")
number_counts="1 3 3 1 2 1 3 3 1 3 4 2 4 4 3 2 2 1 1 4 "
number_steps() {  # $1 library, $2 states member
  local w
  for w in "${number_selections[@]}"; do
    echo "PROC TAVLO MAPDATA=$1.$2(WHERE=(name = 'Utah')) PLOTDATA=$1.nums(WHERE=($w));"
    echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
  done
}
{ echo "LIBRARY src 'files';"; number_steps src us_states_10m_states; } > "$run/numbers-files.tav"
{ echo "LIBRARY pg '$connection';"; number_steps pg states; } > "$run/numbers-db.tav"
statements_before=$(wc -l < "$tmp/server.log")
draw numbers-files.tav out-numbers-files || { cat "$run/out-numbers-files.log"; fail "the number selections from the files failed"; }
draw numbers-db.tav out-numbers-db || { cat "$run/out-numbers-db.log"; fail "the number selections from the database failed"; }
for d in files db; do
  got=$(counts "$run/out-numbers-$d.log" NUMS)
  [ "$got" = "$number_counts" ] ||
    { cat "$run/out-numbers-$d.log"; fail "the number selections from the $d: $got, expected $number_counts"; }
done
# What the database was asked, read back from the server's statement log.
handed=$(tail -n +"$statements_before" "$tmp/server.log" | grep -o 'FROM "nums" WHERE .*')
for want in '"v10" = 0.1 ' 'CAST("w" AS double precision) = 0.1 ' \
            'CAST("v" AS double precision) IN (0.1, 0.2, 0.3)' \
            "(CAST(\"d\" AS double precision) < 1 OR CAST(\"d\" AS double precision) IS NULL OR CAST(\"d\" AS double precision) = 'NaN')"; do
  grep -q -F -e "$want" <<< "$handed" || { echo "$handed"; fail "the database was not asked for $want"; }
done
if grep -E '"r"|"b"|0\.1000000' <<< "$handed"; then
  fail "a comparison the database does not make alike was handed to it"
fi

# --- points counted in the database (AGGREGATE=): the same maps as from the
# rows of the same points in files. Sparse points in cells of at most a
# pixel: the same pixels but where two points share a cell (one pixel's
# shift); a point geometry, GROUP=, WHERE= and BY as from the files; dense
# points (AUTO: more rows than pixels) the same picture within the visual
# tolerance, in no more cells than the map's pixels. A query that fails is
# an ERROR naming the data set, never a quiet read of every row.
for t in sparse dense; do
  PGPASSWORD=$secret psql "${pg_args[@]}" -d gis \
    -c "\\copy (SELECT * FROM $t ORDER BY id) TO '$run/files/$t.csv' CSV HEADER" \
    >> "$work/psql.log" 2>&1 || { cat "$work/psql.log"; fail "the table $t could not be copied out"; }
done
{ head -n 1 "$run/files/sparse.csv"; tail -n +2 "$run/files/sparse.csv" | sort -t, -k2,2n -k1,1n; } \
  > "$run/files/sparseby.csv"
counted_steps() {  # $1 library, $2 the sparse points, $3 their X= and Y=
  local four="$1.states(WHERE=(name in ('Arizona' 'Colorado' 'New Mexico' 'Utah')))"
  cat << EOF
OPTIONS GRAPHWIDTH=640 GRAPHHEIGHT=480 AGGREGATE=ALWAYS;
PROC TAVLO MAPDATA=$four PLOTDATA=$1.$2;
  CHOROMAP / MAPID=ID; SCATTER $3 / MARKERATTRS=(SYMBOL=circlefilled SIZE=5); RUN;
PROC TAVLO MAPDATA=$four PLOTDATA=$1.sparse(WHERE=(g ne 1 and lon < -105));
  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat / GROUP=g MARKERATTRS=(SIZE=3); RUN;
PROC TAVLO MAPDATA=$1.states(WHERE=(name = 'Utah')) PLOTDATA=$1.sparseby(WHERE=(lon < -110));
  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat / MARKERATTRS=(SYMBOL=circlefilled SIZE=4);
  BY g; RUN;
OPTIONS GRAPHWIDTH=200 GRAPHHEIGHT=150 AGGREGATE=AUTO;
PROC TAVLO MAPDATA=$four PLOTDATA=$1.dense;
  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat / MARKERATTRS=(SIZE=2) TRANSPARENCY=0.9; RUN;
EOF
}
{ echo "LIBRARY src 'files';"; counted_steps src sparse "X=lon Y=lat" | sed 's/src\.states/src.us_states_10m_states/'; } \
  > "$run/counted-files.tav"
{ echo "LIBRARY pg '$connection';"; echo "OPTIONS DEBUG='SQL';"
  counted_steps pg sparsegeom "X=LONG Y=LAT" | sed 's/pg\.sparseby/pg.sparse/'; } > "$run/counted-db.tav"
draw counted-files.tav out-counted-files || { cat "$run/out-counted-files.log"; fail "the points from the files failed"; }
draw counted-db.tav out-counted-db || { cat "$run/out-counted-db.log"; fail "the points counted in the database failed"; }
log=$run/out-counted-db.log
# One NOTE a step: the rows counted and the cells returned.
notes=$(sed -n 's/^NOTE \[129-60\]: The plot data \(PG\.[A-Z]*\) was aggregated in the database: \([0-9]*\) rows counted there, \([0-9]*\) cells returned\.$/\1 \2 \3/p' "$log")
[ "$(wc -l <<< "$notes")" = 4 ] || { cat "$log"; fail "not one NOTE of counted points a step: $notes"; }
read -r _ rows cells < <(sed -n 1p <<< "$notes")
[ "$rows" = 3000 ] && [ "$cells" -le 3000 ] && [ "$cells" -gt 2900 ] || fail "the sparse points: $notes"
read -r _ rows cells < <(sed -n 4p <<< "$notes")
[ "$rows" = 200000 ] && [ "$cells" -le $((200 * 150)) ] || fail "the dense points in more cells than pixels: $notes"
grep -q -F 'NOTE: The database of PG.SPARSE is asked: SELECT "g" AS k0, count(*) AS n, sum("lon") AS x, sum("lat") AS y FROM "sparse" WHERE (' "$log" &&
  grep -q 'asked: SELECT "g" AS k0, .* GROUP BY "g", (floor(' "$log" ||
  { cat "$log"; fail "DEBUG=SQL does not show the query of the cells with its WHERE= and GROUP BY"; }
if grep -q '129-6[01]' "$run"/out-db.log "$run"/out-select-db.log; then
  fail "AUTO counted the points of a table of fewer rows than pixels"
fi
i=0
for f in tavlo.png tavlo1.png tavlo2.png tavlo3.png tavlo4.png tavlo5.png; do
  # A few cells of two points: pixels of their markers; the dense map
  # within the visual tolerance.
  fraction=0.002
  [ $i = 5 ] && fraction=0.004
  "$compare" --fraction $fraction --diff "$run/counted-$i.diff.png" "$run/out-counted-db/$f" "$run/out-counted-files/$f" ||
    fail "the map $f of points counted in the database differs from the one of the files (difference $run/counted-$i.diff.png)"
  i=$((i + 1))
done
{
  echo "LIBRARY pg '$connection';"
  echo "PROC TAVLO MAPDATA=pg.states(WHERE=(name = 'Utah')) PLOTDATA=pg.divzero;"
  echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
  # A layer that shows single rows: read row by row, ALWAYS says why.
  echo "OPTIONS AGGREGATE=ALWAYS;"
  echo "PROC TAVLO MAPDATA=pg.states(WHERE=(name = 'Utah')) PLOTDATA=pg.sparse;"
  echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat / TIP=(id); RUN;"
} > "$run/divzero.tav"
draw divzero.tav out-divzero && { cat "$run/out-divzero.log"; fail "a query that fails ended with status 0"; }
log=$run/out-divzero.log
grep -q -E "^ERROR: .*Data set PG\.DIVZERO .*cannot be read: .*division by zero" "$log" ||
  { cat "$log"; fail "a query that fails: no ERROR naming the data set and the database's reason"; }
if grep -q 'selected from the data set PG\.DIVZERO' "$log"; then
  cat "$log"; fail "the rows were read after the query failed"
fi
grep -q -F 'NOTE [129-61]: The plot data PG.SPARSE is read row by row, not aggregated in the database: its SCATTER has TIP=.' "$log" &&
  grep -q '^NOTE: 3000 observations selected from the data set PG\.SPARSE\.' "$log" ||
  { cat "$log"; fail "a SCATTER with TIP= under ALWAYS: no NOTE why its rows are read, or not all read"; }

# --- bad sources: each step ends with one error naming the library and member
nowhere=$(free_port) || fail "no free port found"
[ "$nowhere" != "$port" ] || fail "no second free port found"
bad_step() {  # $1 library, $2 connection, $3 member
  echo "LIBRARY $1 '$2';"
  echo "PROC TAVLO MAPDATA=$1.$3; CHOROMAP / MAPID=ID; RUN;"
}
{
  bad_step badpw "PG:host=127.0.0.1 port=$port dbname=gis user=$user password=$wrong" states
  bad_step pg "$connection" nosuch
  bad_step refused "PG:host=127.0.0.1 port=$nowhere dbname=gis user=$user password=$secret" states
  # A good step after them: the bad ones stop only themselves.
  echo "PROC TAVLO MAPDATA=pg.states(WHERE=(name = 'Utah')); CHOROMAP / MAPID=ID; RUN;"
} > "$run/bad.tav"
(cd "$run" && timeout 120 "$exe" --out out-bad bad.tav) > "$run/out-bad.stdout" 2> "$run/out-bad.log"
status=$?
log=$run/out-bad.log
[ "$status" -lt 128 ] && [ "$status" != 124 ] || { cat "$log"; fail "qortavlo crashed or hung on bad sources (status $status)"; }
[ "$status" != 0 ] || { cat "$log"; fail "bad sources ended with status 0"; }
check_error() {  # $1 what, $2 pattern the ERROR line must match (case ignored)
  grep -i -E -q "^ERROR: .*$2" "$log" || { cat "$log"; fail "$1: no ERROR line matching '$2'"; }
}
check_error "wrong password" "data set badpw\.states .*\(library BADPW\) .*password authentication failed"
check_error "missing table" "data set pg\.nosuch does not exist.*\(library PG\)"
check_error "connection refused" "data set refused\.states .*\(library REFUSED\) .*refused"
# Every line is the program's own: GDAL and libpq write nothing of theirs.
stray=$(grep -v -E '^(NOTE|WARNING|ERROR)( \[[0-9-]+\])?: ' "$log")
[ -z "$stray" ] || { cat "$log"; fail "lines in the log that are not messages: $stray"; }
n=$(grep -c '^ERROR:' "$log")
[ "$n" = 3 ] || { cat "$log"; fail "$n ERROR lines for three bad sources"; }
n=$(grep -c '^NOTE: PROCEDURE TAVLO ended with return code 1012\.' "$log")
[ "$n" = 3 ] || { cat "$log"; fail "$n steps ended with return code 1012, expected three"; }
[ -s "$run/out-bad/tavlo.png" ] || { cat "$log"; fail "the good step after the bad ones drew nothing"; }

# --- passwords in every form libpq reads, on the way to maps of every kind
# and on the way to errors: nothing the run writes holds one, or a piece.
forms=("PG:host=127.0.0.1 port=$port dbname=gis user=prober password='Qv\'At@Pw9x z'"
  "PG:host=127.0.0.1 port=$port dbname=gis user=prober password = 'Qv\'At@Pw9x z'"
  "postgresql://prober:Qv%27At%40Pw9x%20z@127.0.0.1:$port/gis"
  "postgresql://127.0.0.1:$port/gis?user=prober&password=Qv%27At%40Pw9x%20z")
{
  echo "OPTIONS GRAPHWIDTH=320 GRAPHHEIGHT=240;"
  echo 'TITLE "Utah";'
  i=0
  for kind in PNG SVG PDF HTML; do
    echo "LIBRARY k$i \"${forms[$i]}\";"
    echo "OPTIONS OUTPUT=$kind;"
    echo "PROC TAVLO MAPDATA=k$i.states(WHERE=(name = 'Utah')) PLOTDATA=k$i.levels TMPLOUT='k$i.tpl';"
    echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
    i=$((i + 1))
  done
  # A wrong password, a table that does not exist, a password with a raw
  # "@" in a URI (libpq takes what follows it for the host).
  echo "LIBRARY e1 \"PG:host=127.0.0.1 port=$port dbname=gis user=prober password='Qv\\'At@Pw9x y'\";"
  echo "LIBRARY e2 \"postgresql://prober:Qv'At@Pw9x z@127.0.0.1:$port/gis\";"
  for member in e1.states k0.nosuch e2.states; do
    echo "PROC TAVLO MAPDATA=$member; CHOROMAP / MAPID=ID; RUN;"
  done
} > "$run/passwords.tav"
draw passwords.tav out-passwords
status=$?
log=$run/out-passwords.log
[ "$status" = 1 ] || { cat "$log"; fail "the password forms ended with status $status, not 1"; }
for f in tavlo.png tavlo1.svg tavlo2.pdf tavlo3.html; do
  [ -s "$run/out-passwords/$f" ] || { cat "$log"; fail "the password forms drew no $f"; }
done
for shown in "Library K0 is the database PG:host=127.0.0.1 port=$port dbname=gis user=prober password=***." \
             "Library K1 is the database PG:host=127.0.0.1 port=$port dbname=gis user=prober password = ***." \
             "Library K2 is the database postgresql://***@127.0.0.1:$port/gis." \
             "Library K3 is the database postgresql://127.0.0.1:$port/gis?user=prober&password=***." \
             "Library E2 is the database postgresql://***@127.0.0.1:$port/gis."; do
  grep -q -F -e "NOTE: $shown" "$log" || { cat "$log"; fail "no NOTE: $shown"; }
done
check_error "wrong password" "data set e1\.states .*\(library E1\) .*password authentication failed"
check_error "missing table" "data set k0\.nosuch does not exist.*\(library K0\)"
check_error "a raw @" "data set e2\.states .*\(library E2\) cannot be opened"
n=$(grep -c '^ERROR:' "$log")
[ "$n" = 3 ] || { cat "$log"; fail "$n ERROR lines for three bad sources"; }

# --- time-outs. A server that takes the connection but never answers is
# given up after 30 seconds (run beside the rest); a statement is given
# 10 minutes unless the connection string sets its own time-out, and one
# that runs longer ends the step with the server's reason.
silent=$(free_port) || fail "no free port found"
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(16); time.sleep(300)' "$silent" &
listener=$!
for _ in $(seq 100); do (exec 3<> "/dev/tcp/127.0.0.1/$silent") 2> /dev/null && break; sleep 0.1; done
{
  echo "LIBRARY silent 'PG:host=127.0.0.1 port=$silent dbname=gis user=$user password=$secret';"
  echo "PROC TAVLO MAPDATA=silent.states; CHOROMAP / MAPID=ID; RUN;"
} > "$run/silent.tav"
draw silent.tav out-silent &
silent_run=$!
{
  echo "LIBRARY pg '$connection';"
  echo "LIBRARY own \"$connection options='-c statement_timeout=7s'\";"
  echo "LIBRARY short \"$connection options='-c statement_timeout=1s'\";"
  for w in "pg.timeouts(WHERE=(st = '10min'))" "own.timeouts(WHERE=(st = '7s'))" short.slow; do
    echo "PROC TAVLO MAPDATA=pg.states(WHERE=(name = 'Utah')) PLOTDATA=$w;"
    echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
  done
} > "$run/timeouts.tav"
draw timeouts.tav out-timeouts
log=$run/out-timeouts.log
[ "$(counts "$log" TIMEOUTS)" = "1 1 " ] || { cat "$log"; fail "the sessions' statement time-outs are not 10min and 7s"; }
check_error "statement time-out" "data set short\.slow .*cannot be read: .*canceling statement due to statement timeout"
wait "$silent_run"
status=$?
log=$run/out-silent.log
[ "$status" != 0 ] && [ "$status" -lt 124 ] || { cat "$log"; fail "a server that never answers: status $status"; }
check_error "a server that never answers" "data set silent\.states .*\(library SILENT\) .*timeout expired"
kill "$listener" 2> /dev/null
listener=""

# --- SIGINT and SIGTERM while the server runs a statement for the run (a
# view that sleeps for ten minutes): the run ends by the signal, its log
# ends with a line naming it, and the server no longer runs the statement.
{
  echo "LIBRARY pg '$connection';"
  echo "PROC TAVLO MAPDATA=pg.states(WHERE=(name = 'Utah')) PLOTDATA=pg.slow;"
  echo "  CHOROMAP / MAPID=ID; SCATTER X=lon Y=lat; RUN;"
} > "$run/slow.tav"
running() {  # the server's sessions sleeping in the view's statement
  PGPASSWORD=$secret psql "${pg_args[@]}" -d gis -At -c "SELECT count(*) FROM pg_stat_activity
    WHERE state = 'active' AND wait_event = 'PgSleep'"
}
alive() {  # a process that has not ended (a zombie has)
  local state
  state=$(cut -d' ' -f3 "/proc/$1/stat" 2> /dev/null)
  [ -n "$state" ] && [ "$state" != Z ]
}
for sig in INT TERM; do
  (cd "$run" && exec "$exe" --out out-slow slow.tav) > "$run/slow-$sig.stdout" 2> "$run/slow-$sig.log" &
  pid=$!
  n=0
  for _ in $(seq 300); do
    n=$(running)
    [ "$n" -gt 0 ] && break
    sleep 0.1
  done
  [ "$n" -gt 0 ] || { kill -KILL "$pid"; cat "$run/slow-$sig.log"; fail "the view that sleeps was never read"; }
  kill -"$sig" "$pid"
  for _ in $(seq 100); do alive "$pid" || break; sleep 0.1; done
  if alive "$pid"; then kill -KILL "$pid"; fail "SIG$sig did not end the run"; fi
  wait "$pid"
  status=$?
  [ "$status" = $((128 + $(kill -l "$sig"))) ] || { cat "$run/slow-$sig.log"; fail "SIG$sig ended the run with status $status"; }
  [ "$(tail -n 1 "$run/slow-$sig.log")" = "ERROR: The run was ended by the signal SIG$sig." ] ||
    { cat "$run/slow-$sig.log"; fail "the log of the run SIG$sig ended does not end by naming it"; }
  for _ in $(seq 50); do
    n=$(running)
    [ "$n" = 0 ] && break
    sleep 0.1
  done
  [ "$n" = 0 ] || fail "after SIG$sig the server still runs the statement the run asked for"
done

# --- no password, nor a piece of one, in anything written: logs, standard
# output, templates, SVG and HTML maps, the text of the PDF map.
pdftotext "$run/out-passwords/tavlo2.pdf" "$run/passwords-pdf.txt" ||
  fail "pdftotext cannot read the PDF map"
grep -q Utah "$run/passwords-pdf.txt" || fail "the PDF map's text was not read"
written=("$run"/*.log "$run"/*.stdout "$run"/*.tpl "$run"/passwords-pdf.txt "$run"/out-*/*.svg "$run"/out-*/*.html)
for s in "$secret" "$wrong" "$tricky" "Qv'At" "Qv\\'At" At@Pw9x Pw9x Qv%27At %40Pw9x; do
  if grep -q -F -e "$s" "${written[@]}"; then
    grep -F -e "$s" "${written[@]}"
    fail "a password reached what the run wrote"
  fi
done
echo "PASSED: the map from PostGIS, in $((SECONDS))s"
