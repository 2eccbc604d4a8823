// dspctl report: the catalogue loaded as the window loads it, the report module run, and what it made told.
#include "ctl/report_command.h"

#include <cstdio>
#include <new>
#include <string>

#include "ctl/exit_codes.h"
#include "ctl/json_text.h"
#include "settings/report.h"
#include "support/catalogue.h"

// Copies the command into a ReportRequest. An empty journal or fillings path leaves the request's
// own path, which the header gives as the working folder's file.
int RunReport(const ReportCommand& command)
{
    // As the window: the page is Russian where ru/dspcal.mo is in the working folder, English otherwise.
    LoadCatalogue("dspcal.mo", "ru");
    ReportRequest request;
    if (!command.journal.empty())
        request.journalPath = command.journal;
    if (!command.fillings.empty())
        request.fillingsPath = command.fillings;
    request.from = command.from;
    request.to = command.to;
    request.address = command.address;
    request.mpeHundredths = command.mpeHundredths;
    ReportData data;
    std::string reason;
    bool made = false;
    // WriteReport fills data and sets reason when it returns false. Because of that, an allocation
    // failure only needs its own reason here.
    try {
        made = WriteReport(request, command.out, &data, &reason);
    } catch (const std::bad_alloc&) {
        // Files too large for this machine's memory: said, never a crash; the old page stays.
        reason = "not enough memory for the files read";
    }
    // On failure the message says the output file is unchanged, and the exit code is
    // kExitNoConnection.
    if (!made) {
        std::fprintf(stderr, "dspctl: the report could not be made: %s; %s is as it was\n", reason.c_str(),
                     command.out.c_str());
        return kExitNoConnection;
    }
    // A missing file is not a failure. The page is still made and only the message tells of it.
    for (const ReportFile* file : {&data.journal, &data.fillings})
        if (!file->found)
            std::fprintf(stderr, "dspctl: %s is not there; the report has nothing from it\n", file->path.c_str());
    // unread lists some lines in detail; unreadCount counts them all.
    for (const ReportUnreadLine& u : data.unread)
        std::fprintf(stderr, "dspctl: %s, line %ld could not be read (%s%s%s); it is listed at the end of the page\n",
                     u.file.c_str(), u.line, u.why, u.column.empty() ? "" : ": ", u.column.c_str());
    // For example, unreadCount 25 with 10 listed lines adds "and 15 more line(s)".
    if (data.unreadCount > static_cast<long>(data.unread.size()))
        std::fprintf(stderr, "dspctl: and %ld more line(s) could not be read; the page counts them\n",
                     data.unreadCount - static_cast<long>(data.unread.size()));
    if (data.notConfirmed > 0)
        std::fprintf(stderr, "dspctl: %d write(s) not confirmed in this period\n", data.notConfirmed);
    // Numbers are turned into text once, so the JSON form and the text form use the same values.
    const std::string controllers = std::to_string(data.controllers.size());
    const std::string written = std::to_string(data.nozzlesWritten);
    const std::string writes = std::to_string(data.writeCount);
    const std::string fillings = std::to_string(data.fillingCount);
    std::string said;
    if (command.json)
        said = "{\"out\":" + json::Quoted(command.out) + ",\"controllers\":" + controllers + ",\"nozzles_written\":" +
               written + ",\"writes\":" + writes + ",\"fillings\":" + fillings + ",\"not_confirmed\":" +
               std::to_string(data.notConfirmed) + ",\"unreadable_lines\":" + std::to_string(data.unreadCount) +
               ",\"references\":" + std::to_string(data.referenced) + ",\"passed\":" + std::to_string(data.passed) +
               ",\"failed\":" + std::to_string(data.failed) + ",\"identity\":" + json::Quoted(data.identity) + "}\n";
    else
        said = command.out + ": " + controllers + " controller(s), " + written + " nozzle(s) written, " + writes +
               " write(s), " + fillings + " test filling(s)" +
               (data.referenced > 0 ? ", " + std::to_string(data.referenced) + " with a reference, " +
                                          std::to_string(data.passed) + " nozzle(s) pass, " +
                                          std::to_string(data.failed) + " fail"
                                    : std::string()) +
               "\n";
    std::fputs(said.c_str(), stdout);
    return kExitDone;
}
