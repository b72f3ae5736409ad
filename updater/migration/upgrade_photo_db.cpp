// The media database upgrade: schema changes of the photo database, the drop
// of the media server database (rebuilt by re-indexing) and the dump of the
// photo and download databases for the new firmware to reload.
#include <syslog.h>

#include <cstdlib>
#include <string>

#include "sdk/support/log.hpp"
#include "sdk/support/shell_arg.hpp"
#include "updater/migration/migrate.hpp"
#include "updater/migration/migration_flags.hpp"
#include "updater/run/report.hpp"
#include "updater/run/run_state.hpp"

namespace {

// Nothing here is checked: a failed command leaves its database as it was and
// the next one still runs.
void run(const std::string &command) { [[maybe_unused]] int ignored = UPDTSystem(command.c_str()); }

}  // namespace

void UPDTUpgradePhotoDb(void) {
    if (giPhotoDbFix & kUPDTPhotoDbFixColumns) {
        run("su -l admin -c \"/usr/kest/pgsql/bin/psql photo -c "
            "'ALTER TABLE photo_image ALTER timetaken TYPE varchar(64)'\"");
        run("su -l admin -c \"/usr/kest/pgsql/bin/psql photo -c "
            "'ALTER TABLE photo_user ADD COLUMN admin bool DEFAULT false'\"");
    }
    if (giPhotoDbFix & kUPDTPhotoDbFixVideoTables) {
        kest_syslog(LOG_ERR, "Update photo db to add video tables");
        // The double quotes around comment close and reopen su's argument:
        // psql gets the column name bare.
        run("su -l admin -c \"/usr/kest/pgsql/bin/psql photo -c 'CREATE TABLE video_comment("
            "id serial NOT NULL,path text NOT NULL,name varchar(100),email varchar(128),\"comment\" text,"
            "date timestamp,updated char(1),CONSTRAINT video_comment_pkey PRIMARY KEY (id)) WITH OIDS;"
            "ALTER TABLE video_comment OWNER TO admin;'\"");
        run("su -l admin -c \"/usr/kest/pgsql/bin/psql photo -c 'CREATE TABLE video_desc("
            "id serial NOT NULL,path text NOT NULL, title text, description text,updated char(1),"
            "CONSTRAINT video_pkey PRIMARY KEY (id),CONSTRAINT video_path_key UNIQUE (path)) WITH OIDS;"
            "ALTER TABLE video_desc OWNER TO admin;'\"");
    }
    if (gblDropMediaServerDb == 1) run("su -l admin -c \"/usr/kest/pgsql/bin/dropdb mediaserver\"");
    if (gblDumpPgsqlDatabases == 1) {
        const std::string volume = kest::shell_word(gszVolume);
        // An existing folder makes mkdir fail; the dumps then overwrite its files.
        run(kest::shell_format("mkdir %s/@pgsql_upgrade", volume.c_str()));
        run(kest::shell_format("/usr/kest/pgsql/bin/pg_dump -C -o -U admin photo > %s/@pgsql_upgrade/photo.sql",
                               volume.c_str()));
        run(kest::shell_format(
            "/usr/kest/pgsql/bin/pg_dump -C -o -U admin download > %s/@pgsql_upgrade/download.sql",
            volume.c_str()));
    }
    run("/usr/kest/bin/kestindex -R all");
}
