// The verification window: what the engineer types handed to the verification rules (protocol/verification.h,
// settings/verification_settings.h), as dspctl's reference, standard, write --from-references and report do,
// and what they say shown.
#include "app/verification_window.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Input.H>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/alert.h"
#include "app/click_button.h"
#include "app/decimal_input.h"
#include "app/interface_state.h"
#include "app/layout.h"
#include "app/main_form.h"
#include "app/open_browser.h"
#include "app/translated_format.h"
#include "protocol/trk.h"
#include "protocol/verification.h"
#include "settings/report.h"
#include "support/catalogue.h"

namespace {

namespace box = layout::verification;

// The verification window the main window holds, or nullptr.
VerificationWindow* Shown()
{
    return MainForm != nullptr ? MainForm->Verification.get() : nullptr;
}

// The verification window a button of it is in.
VerificationWindow* WindowOf(Fl_Widget* button)
{
    return static_cast<VerificationWindow*>(button->window());
}

template <typename Widget>
Widget* Place(const layout::Box& b, int y, const char* label = nullptr)
{
    Widget* w = new Widget(b.x, y, b.w, b.h, label);
    w->labelsize(layout::kSmallText);
    return w;
}

template <typename Input>
Input* CaptionedInput(const layout::Box& b, const char* key)
{
    Input* input = Place<Input>(b, b.y, Translate(key));
    input->align(FL_ALIGN_TOP | FL_ALIGN_LEFT);
    input->textsize(layout::kSmallText);
    return input;
}

std::string Litres(long long ml)
{
    const std::string fraction = std::to_string(ml % 1000);
    return std::to_string(ml / 1000) + "." + std::string(3 - fraction.size(), '0') + fraction;
}

std::string Signed(long long hundredths)
{
    return (hundredths > 0 ? "+" : "") + PercentText(hundredths);
}

// "2026-12-13T14:02:51+03:00" as "2026-12-13 14:02:51".
std::string ShownTime(const std::string& time)
{
    std::string shown = time.substr(0, 19);
    if (shown.size() > 10)
        shown[10] = ' ';
    return shown;
}

std::string OpenPort()
{
    return MainForm != nullptr ? MainForm->OpenPortName : std::string();
}

int OpenAddress()
{
    return MainForm != nullptr ? MainForm->ReadAddress : 0;
}

VerificationSettings SettingsInForce()
{
    std::string problem;
    VerificationSettings s = LoadVerificationSettings(kVerificationFileName, &problem);
    if (!problem.empty())
        ShowAlert(problem.c_str());
    return s;
}

void ShowResult(Fl_Box* result, const ReferenceLine& line)
{
    char text[160];
    std::snprintf(text, sizeof text, TranslatedFormat("%s %% (permitted %s %%): %s"),
                  Signed(line.errorHundredths).c_str(), PercentText(line.mpeHundredths).c_str(),
                  Translate(VerdictText(line.within)));
    result->copy_label(text);
    result->labelcolor(line.within ? kWithinColor : kOutsideColor);
    result->labelfont(FL_HELVETICA_BOLD);
}

void ApplyClicked(Fl_Widget* button, void* data)
{
    WindowOf(button)->Apply(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

void SaveClicked(Fl_Widget* button, void*)
{
    WindowOf(button)->Save();
}

void ReportClicked(Fl_Widget* button, void*)
{
    WindowOf(button)->Report();
}

}  // namespace

VerificationWindow::VerificationWindow()
    : Fl_Double_Window(box::kWindowW, box::kWindowH, Translate("Verification"))
{
    heading = Place<Fl_Box>(box::kHeading, box::kHeading.y);
    heading->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    emptyNote = Place<Fl_Box>(box::kEmptyNote, box::kEmptyNote.y, Translate("No finished test filling at this port and address yet"));
    emptyNote->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    for (int i = 0; i < kMaxNozzles; ++i) {
        const int y = box::RowTop(i);
        void* index = reinterpret_cast<void*>(static_cast<intptr_t>(i));
        Row& row = rows[i];
        row.filling = Place<Fl_Box>(box::kFillingBox, y);
        row.filling->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
        row.reference = Place<DecimalInput>(box::kReferenceInput, y);
        row.reference->textsize(layout::kSmallText);
        row.reference->tooltip(Translate("Litres the reference standard measured"));
        row.apply = Place<ClickButton>(box::kApplyButton, y, Translate("Apply"));
        row.apply->callback(ApplyClicked, index);
        row.result = Place<Fl_Box>(box::kResultBox, y);
        row.result->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    }
    standardName = CaptionedInput<Fl_Input>(box::kNameInput, "Reference standard");
    standardSerial = CaptionedInput<Fl_Input>(box::kSerialInput, "Serial number");
    standardCertificate = CaptionedInput<Fl_Input>(box::kCertificateInput, "Certificate");
    standardValidUntil = CaptionedInput<Fl_Input>(box::kValidUntilInput, "Valid until");
    engineer = CaptionedInput<Fl_Input>(box::kEngineerInput, "Engineer");
    mpe = CaptionedInput<DecimalInput>(box::kMpeInput, "Permitted error, %");
    saveButton = Place<ClickButton>(box::kSaveButton, box::kSaveButton.y, Translate("Save"));
    saveButton->callback(SaveClicked, nullptr);
    reportButton = Place<ClickButton>(box::kReportButton, box::kReportButton.y, Translate("Report.."));
    reportButton->callback(ReportClicked, nullptr);
    end();
    LoadSettings();
    Refresh();
}

void VerificationWindow::LoadSettings()
{
    const VerificationSettings s = SettingsInForce();
    standardName->value(s.standard.name.c_str());
    standardSerial->value(s.standard.serial.c_str());
    standardCertificate->value(s.standard.certificate.c_str());
    standardValidUntil->value(s.standard.validUntil.c_str());
    engineer->value(s.engineer.c_str());
    mpe->value(PercentText(s.mpeHundredths).c_str());
}

void VerificationWindow::Refresh()
{
    const std::string port = OpenPort();
    const int address = OpenAddress();
    char text[256];
    std::snprintf(text, sizeof text, TranslatedFormat("Port %s, address %X: the last finished test filling of each nozzle"),
                  port.c_str(), static_cast<unsigned>(address));
    heading->copy_label(text);
    std::vector<LastFilling> fillings;
    std::string reason;
    // Said in the window, not in an alert: a filling's progress poll calls this.
    if (!port.empty() && !LastFinishedFillings(VerificationFiles(), port, address, &fillings, &reason))
        heading->copy_label((std::string(Translate("The records cannot be read")) + ": " + reason).c_str());
    for (int i = 0; i < kMaxNozzles; ++i) {
        Row& row = rows[i];
        const bool shown = i < static_cast<int>(fillings.size());
        if (!shown) {
            row.nozzle = 0;
            row.filling->hide();
            row.reference->hide();
            row.apply->hide();
            row.result->hide();
            continue;
        }
        const LastFilling& f = fillings[static_cast<size_t>(i)];
        const bool another = row.nozzle != f.nozzle;
        row.nozzle = f.nozzle;
        std::snprintf(text, sizeof text, TranslatedFormat("Nozzle %d: %s, %s l"), f.nozzle,
                      ShownTime(f.fillingTime).c_str(), Litres(f.volumeMl).c_str());
        row.filling->copy_label(text);
        if (f.referenced) {
            row.reference->value(Litres(f.reference.referenceMl).c_str());
            ShowResult(row.result, f.reference);
        } else {
            // A reading typed for this nozzle stays while its filling waits for it.
            if (another)
                row.reference->value("");
            row.result->copy_label(Translate("no reference yet"));
            row.result->labelcolor(FL_BLACK);
            row.result->labelfont(FL_HELVETICA);
        }
        row.filling->show();
        row.reference->show();
        row.apply->show();
        row.result->show();
    }
    if (fillings.empty())
        emptyNote->show();
    else
        emptyNote->hide();
    redraw();
}

void VerificationWindow::Apply(int i)
{
    if (i < 0 || i >= kMaxNozzles || rows[i].nozzle == 0)
        return;
    Row& row = rows[i];
    ReferenceRequest request;
    request.nozzle = row.nozzle;
    request.port = OpenPort();
    request.address = OpenAddress();
    request.litres = row.reference->value();
    request.settings = SettingsInForce();
    request.now = std::time(nullptr);
    ReferenceLine line;
    std::string reason;
    char text[512];
    switch (TakeReference(VerificationFiles(), request, &line, &reason)) {
    case ReferenceTake::Within:
    case ReferenceTake::Outside:
        break;
    case ReferenceTake::BadValue:
        ShowAlert(Translate("Wrong value entered"));
        return;
    case ReferenceTake::CertificateExpired:
        std::snprintf(text, sizeof text,
                      TranslatedFormat("The certificate of the reference standard expired on %s; no reading taken"),
                      reason.c_str());
        ShowAlert(text);
        return;
    case ReferenceTake::CertificateUnreadable:
        ShowAlert(Translate("The certificate's date of the reference standard cannot be read; no reading taken"));
        return;
    case ReferenceTake::NoFilling:
        ShowAlert(Translate("This nozzle has no finished test filling; no reading taken"));
        return;
    case ReferenceTake::AlreadyTaken:
        ShowAlert(Translate("This test filling has its reference already; a correction is a new test filling"));
        return;
    case ReferenceTake::FillingShowedNothing:
        ShowAlert(Translate("The test filling showed 0 l; no reading taken"));
        return;
    case ReferenceTake::FilesUnreadable:
        ShowAlert((std::string(Translate("The records cannot be read")) + "\n" + reason).c_str());
        return;
    case ReferenceTake::NotWritten:
        ShowAlert((std::string(Translate("Cannot write the references record")) + "\n" + reason).c_str());
        return;
    }
    Refresh();
}

void VerificationWindow::Save()
{
    ReferenceStandard kept;
    switch (CheckTypedStandard({standardName->value(), standardSerial->value(), standardCertificate->value(),
                                standardValidUntil->value()},
                               &kept)) {
    case StandardCheck::Given:
    case StandardCheck::NotGiven:
        break;
    case StandardCheck::BadText:
        ShowAlert(Translate("A text of at most 100 characters, without ';' or control characters"));
        return;
    case StandardCheck::Incomplete:
        ShowAlert(Translate("The standard needs its name, serial number, certificate and valid-until date"));
        return;
    case StandardCheck::BadDate:
        ShowAlert(Translate("Valid until needs a date YYYY-MM-DD"));
        return;
    }
    std::string person;
    if (!SettingText(engineer->value(), &person)) {
        ShowAlert(Translate("A text of at most 100 characters, without ';' or control characters"));
        return;
    }
    int hundredths = 0;
    if (!ParseMpePercent(mpe->value(), &hundredths)) {
        ShowAlert(Translate("The permitted error is a percentage above 0 and at most 10, with at most two decimals"));
        return;
    }
    std::string reason;
    if (!SaveStandard(kVerificationFileName, kept, &person, &reason) ||
        !SaveMpe(kVerificationFileName, hundredths, &reason)) {
        ShowAlert((std::string(Translate("The verification settings could not be kept")) + "\n" + reason).c_str());
        return;
    }
    LoadSettings();
}

void VerificationWindow::Report()
{
    ReportRequest request;
    request.mpeHundredths = SettingsInForce().mpeHundredths;
    ReportData data;
    std::string reason;
    if (!WriteReport(request, kWindowReportFileName, &data, &reason)) {
        ShowAlert((std::string(Translate("The report could not be made")) + "\n" + reason).c_str());
        return;
    }
    std::error_code error;
    const std::filesystem::path page = std::filesystem::absolute(kWindowReportFileName, error);
    if (!OpenInBrowser(error ? std::string(kWindowReportFileName) : page.u8string(), &reason))
        ShowAlert((std::string(Translate("The browser could not be started")) + "\n" + reason).c_str());
}

void OpenVerificationWindow()
{
    if (MainForm == nullptr)
        return;
    std::unique_ptr<VerificationWindow>& window = MainForm->Verification;
    if (!window)
        window = std::make_unique<VerificationWindow>();
    else
        window->Refresh();
    window->show();
}

VerificationWindow* TheVerificationWindow()
{
    return Shown();
}

void RefreshVerificationWindow()
{
    if (VerificationWindow* window = Shown())
        window->Refresh();
}

void CloseVerificationWindow()
{
    if (MainForm != nullptr)
        MainForm->Verification.reset();
}

void VerificationClicked(Fl_Widget*, void*)
{
    OpenVerificationWindow();
}

bool ValueFromReferences(int i, std::string* text)
{
    Adjustment adjustment;
    std::string reason;
    switch (TakeAdjustment(VerificationFiles(), OpenPort(), OpenAddress(), i + 1, SettingsInForce(),
                           std::time(nullptr), &adjustment, &reason)) {
    case AdjustmentTaken::NoReferences:
        return true;
    case AdjustmentTaken::FilesUnreadable:
        ShowAlert((std::string(Translate("The records cannot be read")) + "\n" + reason).c_str());
        return false;
    case AdjustmentTaken::RecordFailed:
        ShowAlert((std::string(Translate("Cannot write the references record")) + "\n" + reason).c_str());
        return false;
    case AdjustmentTaken::OutOfRange:
        // Skipped by the write as a typed value outside 5 to 20 is, and never recorded as taken.
    case AdjustmentTaken::Taken:
        break;
    }
    *text = adjustment.value;
    return true;
}
