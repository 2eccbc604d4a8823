// The main window: widget layout in creation order, interleaved with the window's start-up work.
#include "app/main_form.h"

#include <FL/Fl.H>
#include <FL/Fl_BMP_Image.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>
#include <FL/Fl_Progress.H>

#include <cstdio>
#include <cstdint>
#include <cstring>

#include "app/bitmap_check.h"
#include "app/click_button.h"
#include "app/coefficients_page.h"
#include "app/connection_page.h"
#include "app/decimal_input.h"
#include "app/diagnostics_page.h"
#include "app/filling_page.h"
#include "app/layout.h"
#include "app/line_worker.h"
#include "app/port_choice.h"
#include "app/translated_format.h"
#include "app/verification_window.h"
#include "ports/discovery.h"
#include "ports/usb.h"
#include "protocol/controller.h"
#include "protocol/session.h"
#include "protocol/trk.h"
#include "settings/saved_port.h"
#include "support/catalogue.h"

xMainForm* MainForm = nullptr;

const char kLogoFile[] = "logo.bmp";

namespace {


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
    CreateFixedWidgets();
    end();

    UsbInit();
    FillPortChoice();

    begin();
    SetLogo();
    CreateNozzleRows();
    AboutButton->callback(AboutClicked, nullptr);
    end();

    SelectSavedPort();
    StartLine();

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
    Verification.reset();
    // The worker ends its job in flight (a read between two exchanges) and closes the port; what it posted
    // and the window never showed goes with it.
    line_.reset();
    // The picture goes with this object, before the box that shows it.
    if (LogoBox != nullptr)
        LogoBox->image(nullptr);
    if (MainForm == this)
        MainForm = nullptr;
}

void xMainForm::CreateFixedWidgets()
{
    PortChoice = Place<::PortChoice>(layout::kPortChoice);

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

    ProgressBar = Place<Fl_Progress>(layout::kProgressBar);
    ProgressBar->selection_color(fl_rgb_color(130, 170, 235));
    ProgressBar->labelsize(layout::kSmallText);
    ProgressBar->minimum(0);
    ProgressBar->maximum(1);
    ProgressBar->hide();
    VerificationButton = Place<ClickButton>(layout::kVerificationButton, Translate("Verification..."));
    SmallLabel(VerificationButton);
    VerificationButton->callback(VerificationClicked, nullptr);
}

void xMainForm::FillPortChoice()
{
    PortChoice->Refill();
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
        // Digits with one '.' or ',' (or "..."), as the value reader takes them.
        Fl_Input* coefficient = new DecimalInput(c.x, y, c.w, c.h);
        coefficient->copy_label(label);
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
    const std::string saved = SavedPortName();
    if (saved.empty())
        return;
    for (int i = 0; i < PortNameCount; ++i) {
        if (saved == PortNameList[i]) {
            PortChoice->value(i);
            return;
        }
    }
}

void xMainForm::StartLine()
{
    // Fl::awake needs the toolkit's thread support, which the first Fl::lock() sets up; the event loop's
    // thread then holds the lock except while it waits. The worker never takes it: it touches no widget.
    static const int threads = Fl::lock();
    (void)threads;
    line_ = std::make_unique<LineWorker>(std::make_unique<ControllerSession>(),
                                         [] { Fl::awake(DeliverLinePosts, nullptr); });
}

void DeliverLinePosts(void*)
{
    // A post of a window already gone finds none; one of an older window is delivered by the new one's
    // worker, which holds only its own posts.
    if (MainForm != nullptr)
        MainForm->Line().Deliver();
}
