/*
 * Turns a schedule structure into a root crontab line and stores it under its command. The
 * structure is checked first. It is then written as minute, hours, two stars, days, user and
 * command joined by tabs. KESTUpdateCrontab then replaces the command's line or adds a new one.
 * Any failed check, or a line too long for the buffer, sets a bad-parameter error and logs the
 * fields.
 */
#include <kest/error.h>
#include <kest/schedule.h>

#include <syslog.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "sdk/support/error.hpp"
#include "sdk/support/log.hpp"

namespace {

bool in_range(int value, int low, int high) { return value >= low && value <= high; }

// "*" for every day, else the numbers of the chosen days joined with ",".
std::string days_field(int week_days) {
    if (week_days == KEST_SCHEDULE_EVERY_DAY) return "*";
    std::string field;
    // Only days 0 to 6 are written: for example, bits for days 1 and 3 (value 10) give "1,3".
    for (int day = 0; day <= 6; ++day) {
        if (!(week_days & (1 << day))) continue;
        if (!field.empty()) field += ',';
        field += std::to_string(day);
    }
    return field;
}

std::string hours_field(const KESTSCHEDULE &schedule) {
    // The range form is used only when there is a step and the hours differ; first 8, last 20,
    // step 4 gives "8-20/4". Otherwise only the first hour is written, so a zero step writes just
    // "8".
    if (schedule.iHourStep != 0 && schedule.iFirstHour != schedule.iLastHour)
        return std::to_string(schedule.iFirstHour) + '-' + std::to_string(schedule.iLastHour) + '/' +
               std::to_string(schedule.iHourStep);
    return std::to_string(schedule.iFirstHour);
}

}  // namespace

extern "C" int KESTScheduleSet(const KESTSCHEDULE *pSchedule) {
    if (pSchedule == nullptr) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s(%d): PKESTSCHEDULE is NULL", __func__, __LINE__);
        return -1;
    }
    const KESTSCHEDULE &schedule = *pSchedule;
    // The command field need not end in a NUL; one that fills it is refused.
    size_t command_length = strnlen(schedule.szCommand, sizeof schedule.szCommand);
    std::string command(schedule.szCommand, std::min(command_length, sizeof schedule.szCommand - 1));

    char line[1024];
    // The day mask must share a bit with KEST_SCHEDULE_EVERY_DAY, the last hour may not come
    // before the first, and the command must be non-empty and end before its field does.
    bool valid = (schedule.iWeekDays & KEST_SCHEDULE_EVERY_DAY) != 0 && in_range(schedule.iFirstHour, 0, 23) &&
                 in_range(schedule.iLastHour, schedule.iFirstHour, 23) && in_range(schedule.iHourStep, 0, 23) &&
                 in_range(schedule.iMinute, 0, 59) && command_length > 0 &&
                 command_length < sizeof schedule.szCommand;
    if (valid) {
        // A line cut at the buffer's end would schedule a cut command.
        int length = std::snprintf(line, sizeof line, "%d\t%s\t*\t*\t%s\troot\t%s", schedule.iMinute,
                                   hours_field(schedule).c_str(), days_field(schedule.iWeekDays).c_str(),
                                   command.c_str());
        valid = length > 0 && static_cast<size_t>(length) < sizeof line;
    }
    if (!valid) {
        KEST_ERR(ERR_KLIB_BAD_PARAMETER);
        kest_syslog(LOG_ERR, "%s(%d): time or command error %d,%d,%d,%d,%s", __func__, __LINE__,
                    schedule.iFirstHour, schedule.iMinute, schedule.iHourStep, schedule.iLastHour, command.c_str());
        return -1;
    }
    // The command, cut at its NUL, is the key that finds any existing line to replace.
    if (KESTUpdateCrontab(command.c_str(), line) < 0) {
        kest_syslog(LOG_ERR, "%s(%d): fail to set the schedule to /etc/crontab", __func__, __LINE__);
        return -1;
    }
    return 0;
}
