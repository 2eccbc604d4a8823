// The main window: widget layout in creation order, interleaved with the window's start-up work.
#include "app/main_form.h"

#include <FL/Fl_BMP_Image.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "app/bitmap_check.h"
#include "app/click_button.h"
#include "app/coefficients_page.h"
#include "app/connection_page.h"
#include "app/diagnostics_page.h"
#include "app/filling_page.h"
#include "app/layout.h"
#include "app/translated_format.h"
#include "ports/discovery.h"
#include "ports/usb.h"
#include "protocol/trk.h"
#include "settings/ini_reader.h"
#include "support/catalogue.h"

Fl_Input* CoefficientInputs[kMaxNozzles];
Fl_Button* LoadButtons[kMaxNozzles];
Fl_Input* NozzleCounterOutputs[kMaxNozzles];
xMainForm* MainForm = nullptr;
UTRKTrk* Dispenser = nullptr;

const char kSettingsFile[] = "dspcal.ini";
const char kSavedPortSection[] = "\xC3\x8E\xC3\xA1\xC3\xB9\xC3\xA8\xC3\xA5";
const char kSavedPortKey[] = "\xC3\x8F\xC3\xAE\xC3\xB0\xC3\xB2";
const char kLogoFile[] = "logo.bmp";

namespace {

// Poll replies are awaited this many 55 ms units.
constexpr uint16_t kPollTimeoutUnits = 4;
constexpr int kDispenserNozzles = 6;

template <typename Widget>
Widget* Place(const layout::Box& b, const char* label = nullptr)
{
    return new Widget(b.x, b.y, b.w, b.h, label);
}

void SmallLabel(Fl_Widget* w)
{
    w->labelsize(layout::kSmallText);
}

// An input whose label sits above it, flush left, with small label and text.
template <typename Input>
Input* CaptionedInput(const layout::Box& b, const char* key)
{
    Input* input = Place<Input>(b, Translate(key));
    input->align(FL_ALIGN_TOP | FL_ALIGN_LEFT);
    input->labelsize(layout::kSmallText);
    input->textsize(layout::kSmallText);
    return input;
}

// The engine's shared tables as a single dispenser at index 0 needs them. Record 0's protocol type
// stays 0, so the dispenser's constructor does not take it for UTRK; the start-up code sets that.
void PrepareSingleDispenserTables()
{
    std::memset(nozzleLayoutTable, 0, sizeof nozzleLayoutTable);
    uint8_t* config = dispenserConfigTable[0].bytes;
    config[1] = 1;
    std::memset(config + 2, 1, 8);  // one product number per nozzle
    config[kConfigOptionBits] = 0;
    config[117] = 0;
    config[118] = 0;
}

Fl_Box* Caption(const layout::Box& b, const char* key)
{
    Fl_Box* box = Place<Fl_Box>(b, Translate(key));
    box->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    SmallLabel(box);
    return box;
}

}  // namespace

xMainForm::xMainForm(int w, int h, const char* title) : Fl_Double_Window(w, h, title)
{
    pollTimeoutUnits = kPollTimeoutUnits;
    CreateFixedWidgets();
    end();

    UsbInit();
    DiscoverPorts();
    FillPortChoice();

    begin();
    SetLogo();
    CreateNozzleRows();
    AboutButton->callback(AboutClicked, nullptr);
    end();

    SelectSavedPort();
    CreateDispenser();

    // Widgets keep their pixel geometry whatever size the operator gives the window: with no
    // resizable widget nothing moves, and an explicit size range keeps the window itself resizable.
    resizable(nullptr);
    size_range(1, 1);
    MainForm = this;
}

xMainForm::~xMainForm()
{
    // A test filling's progress timeout must not fire into a window that is gone.
    StopFillingProgress();
    // The picture goes with this object, before the box that shows it.
    if (LogoBox != nullptr)
        LogoBox->image(nullptr);
    if (MainForm == this)
        MainForm = nullptr;
    if (Dispenser == dispenser_.get()) {
        Dispenser = nullptr;
        dispenserTable[0] = nullptr;
    }
    // The rows are deleted with the window's other children.
    for (int i = 0; i < kMaxNozzles; ++i) {
        CoefficientInputs[i] = nullptr;
        LoadButtons[i] = nullptr;
        NozzleCounterOutputs[i] = nullptr;
    }
}

void xMainForm::CreateFixedWidgets()
{
    PortChoice = Place<Fl_Choice>(layout::kPortChoice);

    OpenPortButton = Place<ClickButton>(layout::kOpenPortButton, Translate("Open Port"));
    SmallLabel(OpenPortButton);
    OpenPortButton->callback(OpenPortClicked, nullptr);

    ReadButton = Place<ClickButton>(layout::kReadButton, Translate("Read.."));
    SmallLabel(ReadButton);
    ReadButton->callback(ReadClicked, nullptr);

    AddressInput = CaptionedInput<Fl_Input>(layout::kAddressInput, "Address");
    AddressInput->value(Translate("1"));

    WriteButton = Place<ClickButton>(layout::kWriteButton, Translate("Write"));
    WriteButton->labelfont(FL_TIMES_BOLD);
    SmallLabel(WriteButton);
    WriteButton->callback(WriteClicked, nullptr);

    StatusBox = Caption(layout::kStatusBox, "Connection state");
    CoefficientsCaption = Caption(layout::kCoefficientsCaption, "Coefficients");

    LogoBox = Place<Fl_Box>(layout::kLogoBox);
    SmallLabel(LogoBox);

    PasswordInput = CaptionedInput<Fl_Int_Input>(layout::kPasswordInput, "Password");
    PasswordInput->value(Translate("5173"));

    CommonCounterInput = CaptionedInput<Fl_Int_Input>(layout::kCommonCounterInput, "Common counter");
    CommonCounterInput->value(Translate("0000"));

    AboutButton = Place<Fl_Button>(layout::kAboutButton, Translate("About.."));
    SmallLabel(AboutButton);

    NozzleCountersCaption = Caption(layout::kNozzleCountersCaption, "Nozzle counters");

    FulltankCheck = Place<Fl_Check_Button>(layout::kFulltankCheck, Translate("Fulltank load"));
    FulltankCheck->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
    SmallLabel(FulltankCheck);
    FulltankCheck->hide();

    DiagsOutput = CaptionedInput<Fl_Multiline_Input>(layout::kDiagsOutput, "CNG diags");
    DiagsOutput->hide();
}

void xMainForm::FillPortChoice()
{
    for (int i = 0; i < PortNameCount; ++i) {
        // Fl_Menu_::add reads '/', '_', '&', '\' and '|' as menu syntax and merges equal labels, so
        // each entry goes in under a unique placeholder and then takes the name byte for byte.
        char placeholder[16];
        std::snprintf(placeholder, sizeof placeholder, "%d", i);
        int index = PortChoice->add(placeholder, 0, nullptr, nullptr, 0);
        PortChoice->replace(index, PortNameList[i]);
    }
    if (PortNameCount != 0)
        PortChoice->value(0);
}

void xMainForm::SetLogo()
{
    if (!BitmapLooksSound(kLogoFile))
        return;
    logo_ = std::make_unique<Fl_BMP_Image>(kLogoFile);
    if (logo_->w() <= 0 || logo_->h() <= 0 || logo_->fail() != 0) {
        logo_.reset();
        return;
    }
    LogoBox->image(logo_.get());
}

void xMainForm::CreateNozzleRows()
{
    const char* rowFormat = TranslatedFormat("Nozzle %d");
    for (int i = 0; i < kMaxNozzles; ++i) {
        const int y = layout::RowTop(i);
        char label[128];
        std::snprintf(label, sizeof label, rowFormat, i + 1);
        void* index = reinterpret_cast<void*>(static_cast<intptr_t>(i));

        const layout::Box& c = layout::kCoefficientInput;
        Fl_Input* coefficient = new Fl_Input(c.x, y, c.w, c.h);
        coefficient->copy_label(label);
        coefficient->type(FL_FLOAT_INPUT);
        coefficient->when(FL_WHEN_CHANGED);
        coefficient->callback(CoefficientChanged, index);
        CoefficientInputs[i] = coefficient;

        const layout::Box& l = layout::kLoadButton;
        LoadButtons[i] = new Fl_Button(l.x, y, l.w, l.h, Translate("Load 10l"));
        LoadButtons[i]->callback(LoadClicked, index);

        const layout::Box& n = layout::kNozzleCounterOutput;
        NozzleCounterOutputs[i] = new Fl_Input(n.x, y, n.w, n.h);
    }
}

void xMainForm::SelectSavedPort()
{
    char saved[TIniReader::kMaxValue + 1] = "";
    {
        TIniReader reader;
        reader.Load(kSettingsFile);
        if (reader.ReadString(kSavedPortSection, kSavedPortKey, saved, sizeof saved) != 1)
            saved[0] = '\0';
    }
    if (saved[0] == '\0')
        return;
    for (int i = 0; i < PortNameCount; ++i) {
        if (std::strcmp(PortNameList[i], saved) == 0) {
            PortChoice->value(i);
            return;
        }
    }
}

void xMainForm::CreateDispenser()
{
    PrepareSingleDispenserTables();
    dispenser_ = std::make_unique<UTRKTrk>(0, 1, 0, 0, 0);
    // The layout record is all zeros, so the counts and the channel map are set here directly.
    dispenser_->protocol = kProtocolUtrk;
    dispenser_->nozzleCount = kDispenserNozzles;
    dispenser_->sideCount = 1;
    dispenser_->channelMapOffset = 0;
    for (int i = 0; i < kMaxNozzles; ++i)
        dispenser_->channelMap[i] = static_cast<int8_t>(i + 1);
    Dispenser = dispenser_.get();
    dispenserTable[0] = Dispenser;
}
