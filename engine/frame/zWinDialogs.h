// The platform's failure paths and their dialogs: the fatal application
// error, the out-of-memory negotiation, the exception dialog and the failed
// assertion. Each dialog's text also goes to the log; without a display it
// goes to standard error and the dialog takes its default answer.
#pragma once

#include "engine/foundation/zAssert.h"
#include "engine/foundation/zString.h"
#include "engine/frame/zCrashReport.h"
#include "platform/window/window.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Zero-filled blocks; a refused request runs the out-of-memory negotiation,
// which either gets the block or ends the program (zEXIT_OUT_OF_MEMORY).
void* AllocateMemoryBlock(std::size_t bytes);
void* ReallocateMemoryBlock(void* block, std::size_t bytes);
void FreeMemoryBlock(void* block);

// Makes refused `new` requests go through the out-of-memory negotiation.
void InstallOutOfMemoryHandler();
// How often the negotiation retries and how long it waits before each try.
constexpr int zOUT_OF_MEMORY_RETRIES = 3;
constexpr uint32_t zOUT_OF_MEMORY_PAUSE_MSEC = 250;

// Kilobytes ((bytes + 512) / 1024) in groups of three digits separated by
// "."; a negative count gets a leading "-".
zSTRING FormatKilobytes(int64_t bytes);
// "<title> has run out of memory!\nCould not allocate <n> KB memory block"
zSTRING OutOfMemoryHeadline(std::size_t bytes);

// Shows the fatal application error and ends the program; returns at once
// only when an error dialog is already shown.
void ShowFatalError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The frame's assertion report (report file and dialog), installed at start-up
// as the report of every zASSERT; ends the program.
void ReportFrameAssertion(const char* expression, const char* file, unsigned line, const zSTRING& reason);

plat::DialogAnswer RunDialogOverDisplay(const zSTRING& caption, const zSTRING& text,
                                        const std::vector<plat::DialogButton>& buttons,
                                        plat::DialogAnswer defaultAnswer);
plat::DialogAnswer RunDialogWithoutDisplay(const zSTRING& caption, const zSTRING& text,
                                           const std::vector<plat::DialogButton>& buttons,
                                           plat::DialogAnswer defaultAnswer);

// The exception dialog after a crash report: its text goes to standard error
// (it runs inside the fault handler, where no window can be opened). The
// last line says where the report was written, or that it could not be.
void ShowExceptionDialog(const zTCrashInfo& record, const char* reportPath, bool reportWritten);
// That last line: "An error description has been written to <path>." or
// "An error description could not be written to <path>." (", no state
// folder" without a path).
void AddReportPlaceLine(plat::FixedText& text, const char* reportPath, bool reportWritten);

// The call-stack text of the assertion dialog: the record's lines after
// "START", each reformatted as "<function>, module: <module>" (or ", file:").
zSTRING AssertionCallStackText(const zTCrashInfo& record);
zSTRING FormatAssertionStackLine(const zSTRING& line);
// The crash description for the clipboard: two banners, the record's lines
// ("\r\n" after each) with the "START" line replaced by the start-up options
// (the stored command line) and a call-stack banner.
zSTRING CrashInfoClipboardText(const zTCrashInfo& record);
// Puts that description on the clipboard and hands it to the log's debug
// text; false when the window system has no clipboard (or it refused).
bool CopyCrashInfoToClipboard(const zTCrashInfo& record);
// The assertion line and the call stack handed to the log's debug text.
void LogAssertion(const zTAssertionInfo& info, const zTCrashInfo& record);
