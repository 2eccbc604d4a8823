// The main window as built: layout, labels in both languages, buttons, inputs, and its start-up work
// (port list, saved port, logo, dispenser object).
#include "form_test_support.h"
#include "app/line_worker.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Multiline_Input.H>

#include <cstring>
#include <fstream>
#include <string>

#include "app/connection_page.h"
#include "protocol/trk.h"

// Under LeakSanitizer: the font stack below the toolkit (Xft over fontconfig) keeps allocations it no
// longer points to until the process ends. The same list is tests/data/app_lsan.supp, for other runs.
extern "C" const char* __lsan_default_suppressions()
{
    // LeakSanitizer reads these newline-separated "leak:" patterns and ignores any leak whose
    // allocation stack passes through one of the named libraries.
    return "leak:libfontconfig.so\nleak:libXft.so\nleak:libfltk.so\nleak:libX11.so\n";
}

namespace {

using namespace windowtest;

// The section and key under which the saved port is stored, as byte strings; the settings tests
// build their files from them.
const std::string kSection = "\xC3\x8E\xC3\xA1\xC3\xB9\xC3\xA8\xC3\xA5";
const std::string kKey = "\xC3\x8F\xC3\xAE\xC3\xB0\xC3\xB2";

// Catalogues and the logo are taken from the build tree, not from the working directory the form
// reads at start-up.
std::string BuildFile(const char* relative)
{
    return BuildDir() + "/" + relative;
}

// FormTest supplies workDir, devDir, the form and the alert list; each test builds its own form
// after setting up devices and settings.
class MainFormTest : public FormTest {
protected:
    // A port the discovery will list: any name that resolves to a character device.
    void AddDevice(const std::string& name) { fs::create_symlink("/dev/null", devDir / name); }

    // Written in binary so that the CR LF line ends and the raw bytes reach the file exactly as
    // given.
    void WriteIni(const std::string& bytes)
    {
        std::ofstream(workDir / "dspcal.ini", std::ios::binary) << bytes;
    }

    // Built and sized as the program does it.
    void Build()
    {
        // The resize sets the geometry every test expects afterwards: x 302, y 339, 519 wide, 295
        // high.
        form = std::make_unique<xMainForm>(302, 339, Translate("dspcal"));
        form->resize(302, 339, 519, 295);
    }
};

// One widget's expected state; widget is a plain function pointer, filled in with capture-free
// lambdas, and a null label means the widget must have none.
struct FixedWidget {
    const char* member;
    Fl_Widget* (*widget)(xMainForm&);
    const char* label;
    Geometry geometry;
    int labelSize;
    Fl_Align align;
    bool visible;
};

// Widgets whose label sits above (inputs) or inside (boxes, check box) are listed with that alignment;
// the others keep their class's own.
const FixedWidget kFixedWidgets[] = {
    {"PortChoice", [](xMainForm& f) -> Fl_Widget* { return f.PortChoice; }, nullptr, {8, 8, 180, 24}, 14,
     FL_ALIGN_LEFT, true},
    {"OpenPortButton", [](xMainForm& f) -> Fl_Widget* { return f.OpenPortButton; }, "Open Port",
     {8, 40, 96, 24}, 12, FL_ALIGN_CENTER, true},
    {"ReadButton", [](xMainForm& f) -> Fl_Widget* { return f.ReadButton; }, "Read..", {112, 88, 96, 24},
     12, FL_ALIGN_CENTER, true},
    {"AddressInput", [](xMainForm& f) -> Fl_Widget* { return f.AddressInput; }, "Address",
     {8, 88, 96, 24}, 12, FL_ALIGN_TOP | FL_ALIGN_LEFT, true},
    {"WriteButton", [](xMainForm& f) -> Fl_Widget* { return f.WriteButton; }, "Write",
     {104, 256, 96, 24}, 12, FL_ALIGN_CENTER, true},
    {"StatusBox", [](xMainForm& f) -> Fl_Widget* { return f.StatusBox; }, "Connection state",
     {112, 72, 96, 8}, 12, FL_ALIGN_INSIDE | FL_ALIGN_LEFT, true},
    {"CoefficientsCaption", [](xMainForm& f) -> Fl_Widget* { return f.CoefficientsCaption; },
     "Coefficients", {216, 0, 96, 16}, 12, FL_ALIGN_INSIDE | FL_ALIGN_LEFT, true},
    {"LogoBox", [](xMainForm& f) -> Fl_Widget* { return f.LogoBox; }, nullptr, {16, 120, 64, 64}, 12,
     FL_ALIGN_CENTER, true},
    {"PasswordInput", [](xMainForm& f) -> Fl_Widget* { return f.PasswordInput; }, "Password",
     {8, 208, 96, 24}, 12, FL_ALIGN_TOP | FL_ALIGN_LEFT, true},
    {"CommonCounterInput", [](xMainForm& f) -> Fl_Widget* { return f.CommonCounterInput; },
     "Common counter", {100, 208, 96, 24}, 12, FL_ALIGN_TOP | FL_ALIGN_LEFT, true},
    {"AboutButton", [](xMainForm& f) -> Fl_Widget* { return f.AboutButton; }, "About..",
     {8, 256, 88, 24}, 12, FL_ALIGN_CENTER, true},
    {"NozzleCountersCaption", [](xMainForm& f) -> Fl_Widget* { return f.NozzleCountersCaption; },
     "Nozzle counters", {400, 0, 96, 16}, 12, FL_ALIGN_INSIDE | FL_ALIGN_LEFT, true},
    {"FulltankCheck", [](xMainForm& f) -> Fl_Widget* { return f.FulltankCheck; }, "Fulltank load",
     {328, 48, 128, 24}, 12, FL_ALIGN_INSIDE | FL_ALIGN_LEFT, false},
    {"DiagsOutput", [](xMainForm& f) -> Fl_Widget* { return f.DiagsOutput; }, "CNG diags",
     {224, 208, 184, 72}, 12, FL_ALIGN_TOP | FL_ALIGN_LEFT, false},
};

// ASSERT_NE returns from this helper on a missing widget, so the checks after it never touch a
// null pointer.
void ExpectFixedWidgets(xMainForm& form)
{
    for (const FixedWidget& f : kFixedWidgets) {
        SCOPED_TRACE(f.member);
        Fl_Widget* w = f.widget(form);
        ASSERT_NE(w, nullptr);
        // The parent must be the form itself, so every fixed widget sits directly in the window
        // and in no group.
        EXPECT_EQ(w->parent(), &form);
        EXPECT_EQ(GeometryOf(w), f.geometry);
        if (f.label == nullptr)
            EXPECT_EQ(w->label(), nullptr);
        else
            EXPECT_STREQ(w->label(), f.label);
        EXPECT_EQ(w->labelsize(), f.labelSize);
        EXPECT_EQ(w->align(), f.align);
        EXPECT_EQ(w->visible() != 0, f.visible);
    }
}

// Reads the rows through the global MainForm, which the last test shows is the form built by
// Build.
void ExpectRows(int visibleRows)
{
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        // Rows are 25 pixels apart from y 16: row 3 sits at 16 + 75 = 91, in columns starting at x
        // 276, 384 and 467.
        const int y = 16 + 25 * i;
        EXPECT_EQ(GeometryOf(MainForm->CoefficientInputs[i]), (Geometry{276, y, 101, 25}));
        EXPECT_EQ(GeometryOf(MainForm->LoadButtons[i]), (Geometry{384, y, 78, 25}));
        EXPECT_EQ(GeometryOf(MainForm->NozzleCounterOutputs[i]), (Geometry{467, y, 49, 25}));
        const bool shown = i < visibleRows;
        EXPECT_EQ(MainForm->CoefficientInputs[i]->visible() != 0, shown);
        EXPECT_EQ(MainForm->LoadButtons[i]->visible() != 0, shown);
        EXPECT_EQ(MainForm->NozzleCounterOutputs[i]->visible() != 0, shown);
    }
}

// With no catalogue loaded, Translate returns its English key, so the labels are the keys
// themselves.
TEST_F(MainFormTest, LayoutWithoutCatalogueShowsEnglishKeysAtFixedGeometry)
{
    Build();
    EXPECT_STREQ(form->label(), "dspcal");
    EXPECT_EQ(GeometryOf(form.get()), (Geometry{302, 339, 519, 295}));
    ExpectFixedWidgets(*form);
    ExpectRows(8);

    EXPECT_STREQ(form->AddressInput->value(), "1");
    EXPECT_STREQ(form->PasswordInput->value(), "5173");
    EXPECT_STREQ(form->CommonCounterInput->value(), "0000");
    EXPECT_EQ(form->WriteButton->labelfont(), FL_TIMES_BOLD);
    // The four text fields share one text size, 12, while the port list uses 14.
    for (Fl_Input* input : {static_cast<Fl_Input*>(form->AddressInput), static_cast<Fl_Input*>(form->PasswordInput),
                            static_cast<Fl_Input*>(form->CommonCounterInput),
                            static_cast<Fl_Input*>(form->DiagsOutput)})
        EXPECT_EQ(input->textsize(), 12);
    EXPECT_EQ(form->PasswordInput->input_type(), FL_INT_INPUT);
    EXPECT_EQ(form->CommonCounterInput->input_type(), FL_INT_INPUT);
    EXPECT_EQ(form->DiagsOutput->input_type(), FL_MULTILINE_INPUT);
    EXPECT_EQ(form->PortChoice->textsize(), 14);

    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(MainForm->CoefficientInputs[i]->label(), "Nozzle " + std::to_string(i + 1));
        EXPECT_EQ(MainForm->CoefficientInputs[i]->input_type(), FL_FLOAT_INPUT);
        // FL_WHEN_CHANGED makes the callback run on each change, which the edit mark relies on.
        EXPECT_EQ(MainForm->CoefficientInputs[i]->when(), FL_WHEN_CHANGED);
        EXPECT_EQ(MainForm->CoefficientInputs[i]->align(), FL_ALIGN_LEFT);
        EXPECT_EQ(MainForm->CoefficientInputs[i]->labelsize(), 14);
        EXPECT_STREQ(MainForm->LoadButtons[i]->label(), "Load 10l");
        EXPECT_EQ(MainForm->NozzleCounterOutputs[i]->label(), nullptr);
        EXPECT_EQ(MainForm->CoefficientInputs[i]->parent(), form.get());
    }

    // As the program leaves them before the event loop: only "Open Port" of the port controls usable.
    SetPortControls(false);
    EXPECT_TRUE(form->OpenPortButton->active());
    EXPECT_FALSE(form->ReadButton->active());
    EXPECT_FALSE(form->WriteButton->active());

    // Fl::check handles pending events so the window is really shown; the layout is checked again
    // to prove showing moves and resizes nothing.
    form->show();
    Fl::check();
    EXPECT_TRUE(form->shown());
    EXPECT_EQ(GeometryOf(form.get()), (Geometry{302, 339, 519, 295}));
    ExpectFixedWidgets(*form);
}

TEST_F(MainFormTest, RussianCatalogueTranslatesEveryLabel)
{
    // The catalogue is loaded before Build because labels are translated when the widgets are
    // made.
    ASSERT_EQ(LoadCatalogue("dspcal.mo", BuildFile("app/ru").c_str()), 1);
    Build();
    EXPECT_STREQ(form->label(), "dspcal — калибровка ТРК КПГ");
    EXPECT_STREQ(form->OpenPortButton->label(), "Открыть порт");
    EXPECT_STREQ(form->ReadButton->label(), "Чтение..");
    EXPECT_STREQ(form->AddressInput->label(), "Адрес");
    EXPECT_STREQ(form->WriteButton->label(), "Запись");
    EXPECT_STREQ(form->StatusBox->label(), "Состояние связи");
    EXPECT_STREQ(form->CoefficientsCaption->label(), "Коэффициенты");
    EXPECT_STREQ(form->PasswordInput->label(), "Пароль");
    EXPECT_STREQ(form->CommonCounterInput->label(), "Общий счётчик");
    EXPECT_STREQ(form->AboutButton->label(), "О программе..");
    EXPECT_STREQ(form->NozzleCountersCaption->label(), "Счётчики");
    EXPECT_STREQ(form->FulltankCheck->label(), "Полный бак");
    EXPECT_STREQ(form->DiagsOutput->label(), "Диагностика КПГ");
    EXPECT_STREQ(MainForm->CoefficientInputs[0]->label(), "Рукав 1");
    EXPECT_STREQ(MainForm->CoefficientInputs[7]->label(), "Рукав 8");
    EXPECT_STREQ(MainForm->LoadButtons[3]->label(), "Налив 10л");
    // Translation changes labels only: the inputs keep the same values as in English.
    EXPECT_STREQ(form->AddressInput->value(), "1");
    EXPECT_STREQ(form->PasswordInput->value(), "5173");
    EXPECT_STREQ(form->CommonCounterInput->value(), "0000");
    ExpectRows(8);
}

TEST_F(MainFormTest, WidgetsKeepTheirGeometryWhenTheWindowIsResized)
{
    Build();
    form->show();
    Fl::check();
    // A larger size, a smaller one and a moved window: in each, no widget follows the window's
    // size.
    for (Geometry size : {Geometry{302, 339, 900, 700}, Geometry{302, 339, 200, 120}, Geometry{0, 0, 519, 295}}) {
        SCOPED_TRACE(::testing::PrintToString(size));
        form->resize(size.x, size.y, size.w, size.h);
        Fl::check();
        ExpectFixedWidgets(*form);
        ExpectRows(8);
    }
}

// Sends a mouse event as the toolkit would deliver it to the widget.
int Mouse(Fl_Widget* w, int event, int button, bool inside)
{
    // FLTK takes the button from e_keysym as FL_Button plus the button number; an outside point
    // lies 40 pixels beyond the right and bottom edges.
    Fl::e_keysym = FL_Button + button;
    Fl::e_x = inside ? w->x() + w->w() / 2 : w->x() + w->w() + 40;
    Fl::e_y = inside ? w->y() + w->h() / 2 : w->y() + w->h() + 40;
    return w->handle(event);
}

// With no port discovered a click on "Open Port" shows its message: the message counts the clicks.
TEST_F(MainFormTest, PortButtonsActOnLeftReleaseOrKeyboardOnly)
{
    Build();
    Fl_Widget* open = form->OpenPortButton;

    struct Case {
        const char* name;
        int button;
        bool releaseInside;
        size_t clicks;
    };
    // Only the left button acts, on release, and even when the pointer has left the button, so a
    // press alone never triggers it.
    const Case cases[] = {
        {"left, released inside", FL_LEFT_MOUSE, true, 1},
        {"left, pointer moved off before release", FL_LEFT_MOUSE, false, 1},
        {"right", FL_RIGHT_MOUSE, true, 0},
        {"middle", FL_MIDDLE_MOUSE, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Alerts().clear();
        Mouse(open, FL_PUSH, c.button, true);
        EXPECT_TRUE(Alerts().empty()) << "acted on press";
        Mouse(open, FL_DRAG, c.button, c.releaseInside);
        Mouse(open, FL_RELEASE, c.button, c.releaseInside);
        EXPECT_EQ(Alerts().size(), c.clicks);
        // After each sequence the button's value is 0 again, so no click leaves it shown as
        // pressed.
        EXPECT_EQ(static_cast<Fl_Button*>(open)->value(), 0);
    }

    // A right button released while the left is held does not count; the left release does.
    Alerts().clear();
    // A right release while the left is held must not end the click; only the left release
    // completes it.
    Mouse(open, FL_PUSH, FL_LEFT_MOUSE, true);
    Mouse(open, FL_RELEASE, FL_RIGHT_MOUSE, true);
    EXPECT_TRUE(Alerts().empty());
    Mouse(open, FL_RELEASE, FL_LEFT_MOUSE, true);
    EXPECT_EQ(Alerts().size(), 1u);

    // The space bar triggers the focused button.
    Alerts().clear();
    Fl::focus(open);
    Fl::e_keysym = ' ';
    Fl::e_state = 0;
    // handle returns 1, so the space key is taken by the focused button and not passed on; with no
    // port discovered it raises the same message.
    EXPECT_EQ(open->handle(FL_KEYBOARD), 1);
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(Alerts().back(), "No port selected");
}

// Sends one keystroke to the focused input: the key code from the first character and the text
// itself, as FLTK delivers typed text.
int Type(Fl_Input* input, const char* text)
{
    Fl::focus(input);
    Fl::e_keysym = static_cast<unsigned char>(text[0]);
    Fl::e_state = 0;
    Fl::e_text = const_cast<char*>(text);
    Fl::e_length = static_cast<int>(std::strlen(text));
    return input->handle(FL_KEYBOARD);
}

TEST_F(MainFormTest, InputsAcceptTheirOwnCharactersAndCoefficientsMarkEdits)
{
    Build();
    MainForm->CoefficientInputs[2]->value("");
    Type(MainForm->CoefficientInputs[2], "1");
    // The edit mark is set by the change callback, so row 2 is marked and row 1 stays unmarked.
    EXPECT_EQ(MainForm->Rows.CoefficientEdited[2], 1) << "marked on the change itself, before the field loses focus";
    EXPECT_EQ(MainForm->Rows.CoefficientEdited[1], 0);
    // The letter is refused while the point and the digit are accepted, leaving "1.5".
    Type(MainForm->CoefficientInputs[2], "a");
    Type(MainForm->CoefficientInputs[2], ".");
    Type(MainForm->CoefficientInputs[2], "5");
    EXPECT_STREQ(MainForm->CoefficientInputs[2]->value(), "1.5");
    // One decimal point, '.' or ',' as a Russian keyboard types it; no exponent, sign or hexadecimal.
    Type(MainForm->CoefficientInputs[2], ",");
    Type(MainForm->CoefficientInputs[2], "e");
    Type(MainForm->CoefficientInputs[2], "-");
    EXPECT_STREQ(MainForm->CoefficientInputs[2]->value(), "1.5");
    MainForm->CoefficientInputs[3]->value("");
    // The comma is taken as the decimal point, so the later '.' is a second point and is refused,
    // as is 'x': the value is "10,5".
    for (const char* key : {"1", "0", ",", "5", ".", "x"})
        Type(MainForm->CoefficientInputs[3], key);
    EXPECT_STREQ(MainForm->CoefficientInputs[3]->value(), "10,5");

    // The password field takes digits only: "4", ".", "x", "2" leaves "42".
    form->PasswordInput->value("");
    Type(form->PasswordInput, "4");
    Type(form->PasswordInput, ".");
    Type(form->PasswordInput, "x");
    Type(form->PasswordInput, "2");
    EXPECT_STREQ(form->PasswordInput->value(), "42");

    form->CommonCounterInput->value("");
    Type(form->CommonCounterInput, "7");
    Type(form->CommonCounterInput, "e");
    EXPECT_STREQ(form->CommonCounterInput->value(), "7");
}

TEST_F(MainFormTest, PortChoiceListsDiscoveredNamesUnchanged)
{
    // Menu syntax characters in a name must reach the list as they are.
    for (const char* name : {"ttyUSB1", "ttyUSB0", "_x&y|z\\"})
        AddDevice(name);
    Build();
    // The list is sorted by bytes: '_' sorts before 't', and ttyUSB0 before ttyUSB1.
    ASSERT_EQ(form->PortChoice->size(), 4);  // three entries and the menu's end mark
    EXPECT_STREQ(form->PortChoice->menu()[0].label(), "_x&y|z\\");
    EXPECT_STREQ(form->PortChoice->menu()[1].label(), "ttyUSB0");
    EXPECT_STREQ(form->PortChoice->menu()[2].label(), "ttyUSB1");
    for (int i = 0; i < 3; ++i) {
        // No flags and no submenu show that '&', '|', '\\' and '_' were not read as menu syntax.
        EXPECT_EQ(form->PortChoice->menu()[i].flags, 0) << i;
        EXPECT_EQ(form->PortChoice->menu()[i].submenu(), 0) << i;
    }
    // With no saved port the first entry is selected.
    EXPECT_EQ(form->PortChoice->value(), 0);
}

TEST_F(MainFormTest, NoPortDiscoveredLeavesTheChoiceEmpty)
{
    // A saved port name cannot create an entry: with no device there is no list and no selection,
    // value -1.
    WriteIni("[" + kSection + "]\r\n" + kKey + "=ttyUSB0\r\n");
    Build();
    EXPECT_EQ(form->PortChoice->size(), 0);
    EXPECT_EQ(form->PortChoice->value(), -1);
}

TEST_F(MainFormTest, SavedPortSelectsTheEntryWithExactlyThatName)
{
    struct Case {
        const char* name;
        std::string ini;  // empty: no file
        int selected;
    };
    const std::string cp1251Section = "\xCE\xE1\xF9\xE8\xE5";
    const std::string cp1251Key = "\xCF\xEE\xF0\xF2";
    // A name that is absent, differs in case or sits under other section or key bytes falls back
    // to entry 0; trailing blanks and a ';' comment are dropped, and a last line without a line
    // end still counts.
    const Case cases[] = {
        {"no settings file", "", 0},
        {"second port saved", "[" + kSection + "]\r\n" + kKey + "=ttyUSB1\r\n", 1},
        {"saved port not present", "[" + kSection + "]\r\n" + kKey + "=ttyUSB7\r\n", 0},
        {"letter case differs", "[" + kSection + "]\r\n" + kKey + "=TTYUSB1\r\n", 0},
        {"code page 1251 section and key", "[" + cp1251Section + "]\r\n" + cp1251Key + "=ttyUSB1\r\n", 0},
        {"other section", "[Port]\r\n" + kKey + "=ttyUSB1\r\n", 0},
        {"empty value", "[" + kSection + "]\r\n" + kKey + "=\r\n", 0},
        {"trailing blanks and a comment", "[" + kSection + "]\r\n" + kKey + "=ttyUSB1   ; converter\r\n", 1},
        {"last line without line end", "[" + kSection + "]\r\n" + kKey + "=ttyUSB1", 1},
    };
    AddDevice("ttyUSB0");
    AddDevice("ttyUSB1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from no settings file; an empty ini string leaves it absent.
        fs::remove(workDir / "dspcal.ini");
        if (!c.ini.empty())
            WriteIni(c.ini);
        Build();
        ASSERT_EQ(form->PortChoice->size(), 3);
        EXPECT_EQ(form->PortChoice->value(), c.selected);
        // No case raises an alert, even when the saved name matches nothing.
        EXPECT_TRUE(Alerts().empty());
        // The form is destroyed before the next Build so that each case reads its settings afresh.
        form.reset();
    }
    // The file is only read.
    EXPECT_EQ(fs::file_size(workDir / "dspcal.ini"), cases[8].ini.size());
}

TEST_F(MainFormTest, LogoComesFromTheBitmapBesideTheProgram)
{
    Build();
    EXPECT_EQ(form->LogoBox->image(), nullptr) << "no logo.bmp";
    form.reset();

    // A file that starts with "BM" but is no bitmap leaves the box without an image rather than
    // failing the build.
    std::ofstream(workDir / "logo.bmp", std::ios::binary) << "BM not really a bitmap";
    Build();
    EXPECT_EQ(form->LogoBox->image(), nullptr) << "unreadable logo.bmp";
    form.reset();

    // The real logo is 64 by 64, and loading it leaves the box's geometry unchanged.
    fs::copy_file(BuildFile("app/logo.bmp"), workDir / "logo.bmp", fs::copy_options::overwrite_existing);
    Build();
    ASSERT_NE(form->LogoBox->image(), nullptr);
    EXPECT_EQ(form->LogoBox->image()->w(), 64);
    EXPECT_EQ(form->LogoBox->image()->h(), 64);
    EXPECT_EQ(GeometryOf(form->LogoBox), (Geometry{16, 120, 64, 64}));
}

TEST_F(MainFormTest, DispenserObjectIsSetUpForOneSideWhateverTheSettings)
{
    AddDevice("ttyUSB0");
    WriteIni("[" + kSection + "]\r\n" + kKey + "=ttyUSB0\r\n");
    Build();

    // The window's session holds the dispenser; nothing has been sent to its worker yet.
    ASSERT_TRUE(form->Line().Idle());
    UTRKTrk* Dispenser = &form->Line().SessionWhenIdle().Trk();
    // The connection's own tables, as the dispenser set them up and entered itself in them.
    const EngineTables& tables = Dispenser->Tables();
    // Slot 0 of the connection's tables holds the dispenser itself.
    EXPECT_EQ(tables.dispenserTable[0], Dispenser);
    EXPECT_EQ(MainForm, form.get());
    EXPECT_NE(dynamic_cast<UTRKTrk*>(Dispenser), nullptr);
    EXPECT_EQ(Dispenser->nozzleCount, 6);
    EXPECT_EQ(Dispenser->sideCount, 1);
    EXPECT_EQ(Dispenser->address, 1);
    EXPECT_EQ(Dispenser->port, 0);
    EXPECT_EQ(Dispenser->side, 0);
    EXPECT_EQ(Dispenser->protocol, 18);
    EXPECT_EQ(Dispenser->channelMapOffset, 0);
    EXPECT_EQ(Dispenser->tableIndex, 0);
    // The channel map sends index i to channel i + 1 for all eight rows, but NozzleChannel accepts
    // only indices below nozzleCount 6: index 5 gives 6 and index 6 gives -1.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(Dispenser->channelMap[i], i + 1) << i;
    EXPECT_EQ(Dispenser->NozzleChannel(5), 6);
    EXPECT_EQ(Dispenser->NozzleChannel(6), -1);
    EXPECT_EQ(tables.pollTimeoutUnits, 4);

    const uint8_t* config = tables.dispenserConfigTable[0].bytes;
    EXPECT_EQ(config[1], 1);
    for (int b = 2; b <= 9; ++b)
        EXPECT_EQ(config[b], 1) << b;
    EXPECT_EQ(config[53], 0);
    EXPECT_EQ(config[117], 0);
    EXPECT_EQ(config[118], 0);
    // Every layout entry in the table has a nozzle count of 0.
    for (const NozzleLayout& layout : tables.nozzleLayoutTable)
        EXPECT_EQ(layout.nozzleCount, 0);

    // Destroying the form clears the global MainForm back to null.
    form.reset();
    EXPECT_EQ(MainForm, nullptr);
}

}  // namespace
