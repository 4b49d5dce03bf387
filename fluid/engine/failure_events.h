// Failure events: every failure of something the user asked for (a file that could not be read
// or written, a bake, export or offline simulation that wrote nothing, a preset that applied
// nothing) is recorded as one event: what failed, which file, and why. The plug-in's status
// texts and message boxes still say it to the user; the events are what a program driving the
// plug-in reads, since a status text can be replaced before anyone reads it.
//
// The queue keeps the oldest kFailureEventLimit events not yet taken; later ones are counted,
// and the last event taken says how many were dropped. Everything runs on the host's thread, so
// the queue has no lock. Events are also written to the event log (category "failure").
#pragma once

#include <string>

#include "fluid/plugin_exports.h"  // pfxTakeFailureEvent, pfxTakeWarningEvent

constexpr int kFailureEventLimit = 256;

struct FailureEvent {
    std::string what;  // what failed, e.g. "cache playback", "OBJ export", "LOAD MUSIC"
    std::string file;  // the file concerned (UTF-8); empty when none
    std::string why;   // the reason, as the user sees it
};

// Records an event. Texts are UTF-8.
void reportFailure(const std::string& what, const std::string& file, const std::string& why);
// The same with wide texts (the plug-in's status texts and paths).
void reportFailure(const std::string& what, const std::wstring& file, const std::wstring& why);

// Records a warning: something the user asked for was done, but not wholly as asked (a cache frame
// played without its damaged whitewater). Same shape and limit as the failures, in a queue of its
// own (pfxTakeWarningEvent); a warning fails nothing.
void reportWarning(const std::string& what, const std::wstring& file, const std::wstring& why);

// Takes the oldest event not yet taken; false when there is none.
bool takeFailureEvent(FailureEvent& event);
