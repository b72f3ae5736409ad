#include <kest/error.h>
#include <kest/file.h>
#include <kest/schedule.h>

#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

// A whole decimal number; false for anything else (names, empty text).
bool parse_number(const char *text, long &number) {
    char *end = nullptr;
    errno = 0;
    number = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && errno == 0;
}

// The week-day bits of a days field: "*", or day numbers joined with ",".
// Day 7 (Sunday again) is left out; other numbers outside 0 to 6 are
// logged and left out.
int parse_days(char *days) {
    if (std::strcmp(days, "*") == 0) return KEST_SCHEDULE_EVERY_DAY;
    int week_days = 0;
    char *save = nullptr;
    for (char *day = strtok_r(days, ",", &save); day != nullptr; day = strtok_r(nullptr, ",", &save)) {
        long number;
        if (!parse_number(day, number)) number = -1;
        if (number == 7) continue;
        if (number < 0 || number > 7) {
            kest_syslog(LOG_ERR, "%s(%d): wday field exceeded. : %ld", "KESTScheduleGet", __LINE__, number);
            continue;
        }
        week_days |= 1 << number;
    }
    return week_days;
}

struct Hours {
    int first = -1;
    int last = -1;
    int step = -1;
};

// The hours field "first-last/step" or "hour". False, logged, when it is
// neither or its hours are out of range.
bool parse_hours(const char *field, Hours &hours) {
    if (std::strchr(field, '-') != nullptr && std::strchr(field, '/') != nullptr) {
        char rest;
        if (std::sscanf(field, "%d-%d/%d%c", &hours.first, &hours.last, &hours.step, &rest) != 3) hours = {};
    } else {
        long hour;
        if (std::strlen(field) > 2 || !parse_number(field, hour)) {
            kest_syslog(LOG_ERR, "%s(%d): hour field format error. : %s", "KESTScheduleGet", __LINE__, field);
            return false;
        }
        hours = {static_cast<int>(hour), static_cast<int>(hour), 0};
    }
    // A range that runs backwards is no schedule either: it would give a
    // negative number of runs.
    if (static_cast<unsigned>(hours.first) > 23 || hours.last < 0 || hours.last > 23 || hours.step < 0 ||
        hours.step > 23 || hours.last < hours.first) {
        kest_syslog(LOG_ERR, "%s(%d): hour field exceeded. : ", "KESTScheduleGet", __LINE__);
        return false;
    }
    return true;
}

}  // namespace

extern "C" int KESTScheduleGet(const char *szCommand, PKESTSCHEDULE pSchedule) {
    if (szCommand == nullptr || *szCommand == '\0' || pSchedule == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        return -1;
    }
    char line[1024];
    int found = KLIBFileGetLine(SZF_CRONTAB, szCommand, line, sizeof line, 0);
    if (found < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to get schedule line from /etc/crontab", __func__, __LINE__);
        return -1;
    }
    if (found == 0) {
        KEST_ERR(ERR_KLIB_NOT_FOUND);
        return 0;
    }

    int minute = 0;
    char hours_field[20] = "";
    char days_field[20] = "";
    char command[sizeof pSchedule->szCommand] = "";
    // A line of another user's, or one whose fields overflow, stops the scan
    // early: it is not taken for a schedule of root's.
    int fields = std::sscanf(line, "%d\t%19s\t*\t*\t%19s\troot\t%1023s", &minute, hours_field, days_field, command);
    if (fields < 4 || hours_field[0] == '\0' || days_field[0] == '\0') {
        KEST_ERR(ERR_KLIB_MALFORMED);
        kest_syslog(LOG_ERR, "%s(%d): wday or hours field from /etc/crontab is empty ", __func__, __LINE__);
        return -1;
    }
    int week_days = parse_days(days_field);
    Hours hours;
    if (!parse_hours(hours_field, hours)) {
        KEST_ERR(ERR_KLIB_MALFORMED);
        return -1;
    }

    pSchedule->iWeekDays = week_days;
    pSchedule->iFirstHour = hours.first;
    pSchedule->iHourStep = hours.step;
    pSchedule->iLastHour = hours.last;
    pSchedule->iMinute = minute;
    pSchedule->iRunsPerDay = hours.step == 0 ? 1 : (hours.last - hours.first) / hours.step + 1;
    std::memcpy(pSchedule->szCommand, command, sizeof command);
    return 1;
}
