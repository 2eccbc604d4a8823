// Every fixed position and size of the main window, in one table.
#pragma once

namespace layout {

struct Box {
    int x, y, w, h;
};

// The window is built at this nominal size and resized to the client area below by the start-up code.
constexpr int kConstructW = 302;
constexpr int kConstructH = 339;
constexpr int kWindowX = 302;
constexpr int kWindowY = 339;
constexpr int kWindowW = 519;
constexpr int kWindowH = 295;

constexpr Box kPortChoice{8, 8, 180, 24};
constexpr Box kOpenPortButton{8, 40, 96, 24};
constexpr Box kReadButton{112, 88, 96, 24};
constexpr Box kAddressInput{8, 88, 96, 24};
constexpr Box kWriteButton{104, 256, 96, 24};
constexpr Box kStatusBox{112, 72, 96, 8};
constexpr Box kCoefficientsCaption{216, 0, 96, 16};
constexpr Box kLogoBox{16, 120, 64, 64};
constexpr Box kPasswordInput{8, 208, 96, 24};
constexpr Box kCommonCounterInput{100, 208, 96, 24};
constexpr Box kAboutButton{8, 256, 88, 24};
constexpr Box kNozzleCountersCaption{400, 0, 96, 16};
constexpr Box kFulltankCheck{328, 48, 128, 24};
constexpr Box kDiagsOutput{224, 208, 184, 72};
// Under "Read..", right of the logo: how far a read or a write is.
constexpr Box kProgressBar{112, 124, 96, 16};
// In the free space below the progress bar, beside the logo.
constexpr Box kVerificationButton{112, 148, 96, 24};

// Nozzle rows: one per nozzle, stacked from kRowTop at kRowPitch; only x, w and h of these are fixed.
constexpr int kRowCount = 8;
constexpr int kRowTop = 16;
constexpr int kRowPitch = 25;
constexpr Box kCoefficientInput{276, 0, 101, 25};
constexpr Box kLoadButton{384, 0, 78, 25};
constexpr Box kNozzleCounterOutput{467, 0, 49, 25};

constexpr int RowTop(int index)
{
    return kRowTop + kRowPitch * index;
}

// Below the last visible row: the common counter field and the full-tank check box.
constexpr int kCommonCounterBelowRow = 42;
constexpr int kFulltankBelowRow = 34;

constexpr int kSmallText = 12;

// The verification window: a row for each nozzle's last finished test filling, then the standard, the engineer
// and the permitted error.
namespace verification {
constexpr int kWindowW = 700;
constexpr int kWindowH = 330;
constexpr int kRowTop = 26;
constexpr int kRowPitch = 25;
constexpr Box kHeading{10, 4, 680, 18};
constexpr Box kFillingBox{10, 0, 260, 24};
constexpr Box kReferenceInput{275, 0, 70, 24};
constexpr Box kApplyButton{350, 0, 70, 24};
constexpr Box kResultBox{425, 0, 265, 24};
constexpr Box kEmptyNote{10, 26, 680, 24};
constexpr Box kNameInput{10, 248, 150, 24};
constexpr Box kSerialInput{165, 248, 90, 24};
constexpr Box kCertificateInput{260, 248, 110, 24};
constexpr Box kValidUntilInput{375, 248, 90, 24};
constexpr Box kEngineerInput{10, 296, 150, 24};
constexpr Box kMpeInput{165, 296, 90, 24};
constexpr Box kSaveButton{260, 296, 80, 24};
constexpr Box kReportButton{600, 296, 90, 24};

constexpr int RowTop(int index)
{
    return kRowTop + kRowPitch * index;
}
}  // namespace verification

}  // namespace layout
