// reference and standard: what the engineer typed handed to the verification rules, and what they say told.
#include "ctl/verification_command.h"

#include <cstdio>
#include <ctime>
#include <string>

#include "ctl/exit_codes.h"
#include "ctl/json_text.h"
#include "protocol/verification.h"

namespace {

// Litres with three decimals from millilitres.
std::string Litres(long long ml)
{
    // For example, 12345 ml gives "12" and "345", so "12.345"; 5 ml gives fraction "5", padded
    // with two zeros to "0.005".
    const std::string fraction = std::to_string(ml % 1000);
    return std::to_string(ml / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

std::string Signed(long long hundredths)
{
    // Only a positive value gets a '+' added; zero and negative values are left as PercentText
    // writes them.
    return (hundredths > 0 ? "+" : "") + PercentText(hundredths);
}

std::string OrNull(const std::string& text)
{
    // An empty text becomes JSON null rather than "".
    return text.empty() ? std::string("null") : json::Quoted(text);
}

}  // namespace

// A problem with the folder's verification file is reported, but the settings loaded are still
// used. --mpe overrides the permitted error for this command only and is not saved.
VerificationSettings SettingsInForce(const Options& o)
{
    std::string problem;
    VerificationSettings s = LoadVerificationSettings(kVerificationFileName, &problem);
    if (!problem.empty())
        std::fprintf(stderr, "dspctl: %s\n", problem.c_str());
    if (o.mpeGiven)
        s.mpeHundredths = o.mpeHundredths;
    return s;
}

int CommandReference(const Options& o)
{
    ReferenceRequest request;
    request.nozzle = o.nozzle;
    // An unset port and address are passed as empty and 0. The NoFilling message mentions them
    // only when they were given.
    request.port = o.portGiven ? o.port : std::string();
    request.address = o.addressGiven ? o.address : 0;
    request.litres = o.litres;
    request.settings = SettingsInForce(o);
    // The current time goes with the request, so that the certificate's validity is judged against
    // it.
    request.now = std::time(nullptr);
    ReferenceLine line;
    std::string reason;
    const ReferenceTake take = TakeReference(VerificationFiles(), request, &line, &reason);
    // Each refusal before a reading exits kExitUsage, and file read or write failures exit
    // kExitNoConnection. Only Within and Outside go on to print the reading.
    switch (take) {
    case ReferenceTake::BadValue:
        std::fprintf(stderr, "dspctl: Wrong value entered (%s): the litres the reference standard measured, digits "
                             "with at most one '.' or ',', above 0\n", o.litres.c_str());
        return kExitUsage;
    case ReferenceTake::CertificateExpired:
        // For this outcome, reason carries the date the certificate expired.
        std::fprintf(stderr, "dspctl: the certificate of the reference standard %s expired on %s; no reading taken\n",
                     request.settings.standard.name.c_str(), reason.c_str());
        return kExitUsage;
    case ReferenceTake::CertificateUnreadable:
        std::fprintf(stderr, "dspctl: the certificate's date of the reference standard (%s) cannot be read; no "
                             "reading taken\n", reason.c_str());
        return kExitUsage;
    case ReferenceTake::NoFilling:
        std::fprintf(stderr, "dspctl: nozzle %d has no finished test filling in %s%s; no reading taken\n", o.nozzle,
                     kFillingsFileName, o.portGiven || o.addressGiven ? " at that port and address" : "");
        return kExitUsage;
    case ReferenceTake::AlreadyTaken:
        std::fprintf(stderr, "dspctl: the test filling of nozzle %d at %s has its reference already; a correction "
                             "is a new test filling\n", o.nozzle, line.fillingTime.c_str());
        return kExitUsage;
    case ReferenceTake::FillingShowedNothing:
        std::fprintf(stderr, "dspctl: the test filling of nozzle %d at %s showed 0 l; no reading taken\n", o.nozzle,
                     line.fillingTime.c_str());
        return kExitUsage;
    case ReferenceTake::FilesUnreadable:
        std::fprintf(stderr, "dspctl: the records cannot be read: %s\n", reason.c_str());
        return kExitNoConnection;
    case ReferenceTake::NotWritten:
        std::fprintf(stderr, "dspctl: Cannot write the references record: %s\n", reason.c_str());
        return kExitNoConnection;
    case ReferenceTake::Within:
    case ReferenceTake::Outside:
        break;
    }
    // A missing standard is only a warning: the reading has already been taken and recorded.
    if (!line.standard.Given())
        std::fprintf(stderr, "dspctl: no reference standard is kept in this folder (dspctl standard); the report "
                             "will say it was not given\n");
    // The text form shows a signed error; the JSON form uses PercentText unsigned.
    const std::string error = Signed(line.errorHundredths);
    const std::string mpe = PercentText(line.mpeHundredths);
    if (o.json) {
        const std::string out =
            "{\"nozzle\":" + std::to_string(o.nozzle) + ",\"port\":" + json::Quoted(line.port) + ",\"address\":" +
            std::to_string(line.address) + ",\"filling_time\":" + json::Quoted(line.fillingTime) +
            ",\"volume_ml\":" + std::to_string(line.volumeMl) + ",\"reference_ml\":" + std::to_string(line.referenceMl) +
            ",\"error_percent\":" + PercentText(line.errorHundredths) + ",\"mpe_percent\":" + mpe +
            ",\"verdict\":" + json::Quoted(VerdictText(line.within)) + "}\n";
        std::fputs(out.c_str(), stdout);
    } else {
        std::printf("nozzle %d, filling %s: indicated %s l, reference %s l, error %s %% (permitted %s %%): %s\n",
                    o.nozzle, line.fillingTime.c_str(), Litres(line.volumeMl).c_str(), Litres(line.referenceMl).c_str(),
                    error.c_str(), mpe.c_str(), VerdictText(line.within));
    }
    // Outside prints the reading like Within but exits kExitOutside.
    return take == ReferenceTake::Within ? kExitDone : kExitOutside;
}

// Saves whatever was given, then always reloads the file and prints what it now holds.
int CommandStandard(const Options& o)
{
    std::string reason;
    if (o.standardGiven || o.engineerGiven || o.mpeGiven) {
        bool kept = true;
        // With --standard, the engineer is saved in the same call when given; the engineer is
        // saved alone otherwise. The permitted error is saved afterwards, and only if the earlier
        // save succeeded.
        if (o.standardGiven)
            kept = SaveStandard(kVerificationFileName,
                                {o.standardName, o.standardSerial, o.standardCertificate, o.standardValidUntil},
                                o.engineerGiven ? &o.engineer : nullptr, &reason);
        else if (o.engineerGiven)
            kept = SaveEngineer(kVerificationFileName, o.engineer, &reason);
        if (kept && o.mpeGiven)
            kept = SaveMpe(kVerificationFileName, o.mpeHundredths, &reason);
        // A failed save stops before anything is printed.
        if (!kept) {
            std::fprintf(stderr, "dspctl: the standard could not be kept: %s\n", reason.c_str());
            return kExitNoConnection;
        }
    }
    std::string problem;
    // The file is read again, so the output shows what was actually kept.
    const VerificationSettings s = LoadVerificationSettings(kVerificationFileName, &problem);
    if (!problem.empty())
        std::fprintf(stderr, "dspctl: %s\n", problem.c_str());
    const ReferenceStandard& st = s.standard;
    if (o.json) {
        const std::string out = "{\"name\":" + OrNull(st.name) + ",\"serial\":" + OrNull(st.serial) +
                                ",\"certificate\":" + OrNull(st.certificate) + ",\"valid_until\":" +
                                OrNull(st.validUntil) + ",\"engineer\":" + OrNull(s.engineer) +
                                ",\"mpe_percent\":" + PercentText(s.mpeHundredths) + "}\n";
        std::fputs(out.c_str(), stdout);
        return kExitDone;
    }
    // The four standard fields are printed only when the standard counts as given; otherwise a
    // single "not given" line.
    if (st.Given())
        std::printf("standard: %s\nserial: %s\ncertificate: %s\nvalid until: %s\n", st.name.c_str(),
                    st.serial.c_str(), st.certificate.c_str(), st.validUntil.c_str());
    else
        std::printf("standard: not given\n");
    std::printf("engineer: %s\npermitted error: %s %%\n", s.engineer.empty() ? "not given" : s.engineer.c_str(),
                PercentText(s.mpeHundredths).c_str());
    return kExitDone;
}
