#pragma once
// Host SDK stand-in: the host application's interface as plug-ins see it.
//
// `Interface` is what `GetCOREInterface()` returns: the scene's nodes and selection, the time,
// the viewports, the command panel's rollup pages, the progress bar and animation playback.
// `IObjParam` is the same interface as handed to an object being edited. The host program (and
// a test) installs its implementation with `SetCOREInterface`; the pointer lives in the shared
// host library, so every plug-in sees the same one. Without one, GetCOREInterface() is null.
//
// The frame rate is global, as in the host: GetFrameRate, GetTicksPerFrame (4800 ticks per
// second divided by the frame rate).
#include "platform/max/inode.h"
#include "platform/max/max_types.h"
#include "platform/max/plugin_api.h"
#include "platform/win/window.h"

// Viewport redraw kinds.
constexpr DWORD REDRAW_BEGIN = 1;
constexpr DWORD REDRAW_INTERACTIVE = 2;
constexpr DWORD REDRAW_END = 3;
constexpr DWORD REDRAW_NORMAL = 4;

// Rollup categories (the order of pages in the command panel).
constexpr int ROLLUP_CAT_SYSTEM = 2000;
constexpr int ROLLUP_CAT_STANDARD = 4000;
constexpr int ROLLUP_CAT_CUSTATTRIB = 6000;

class Interface {
public:
    virtual ~Interface() = default;

    // ---- scene ----
    virtual INode* GetRootNode() = 0;
    // The node with `handle`, or null (0, deleted nodes and handles of other scenes).
    virtual INode* GetINodeByHandle(ULONG handle) = 0;
    virtual INode* GetINodeByName(const MCHAR* name) = 0;

    // ---- selection ----
    virtual int GetSelNodeCount() = 0;
    // Selected node i in selection order, or null when i is out of range.
    virtual INode* GetSelNode(int i) = 0;
    virtual void SelectNode(INode* node, int clearSel = 1) = 0;
    virtual void ClearNodeSelection(BOOL redraw = TRUE) = 0;

    // ---- scene file ----
    // The full path of the scene file open in the host, or an empty text for a scene that was
    // never loaded or saved. The reports go to its folder.
    virtual const MCHAR* GetCurFilePath() = 0;

    // ---- time and playback ----
    virtual TimeValue GetTime() = 0;
    // Sets the scene time; with redraw the viewports are redrawn at it (which evaluates the
    // visible nodes).
    virtual void SetTime(TimeValue t, BOOL redraw = TRUE) = 0;
    virtual Interval GetAnimRange() = 0;
    virtual void SetAnimRange(Interval range) = 0;
    virtual BOOL IsAnimPlaying() = 0;
    virtual void StartAnimPlayback(int selOnly = 0) = 0;
    virtual void EndAnimPlayback() = 0;

    // ---- viewports and windows ----
    virtual void RedrawViews(TimeValue t, DWORD vpFlags = REDRAW_NORMAL,
                             ReferenceTarget* change = nullptr) = 0;
    virtual void ForceCompleteRedraw(BOOL doDisabled = TRUE) = 0;
    virtual HWND GetMAXHWnd() = 0;

    // ---- command panel ----
    // Adds a rollup page built from dialog `dlgTemplate` (MAKEINTRESOURCE(id)) of module `hInst`
    // with `dlgProc`; WM_INITDIALOG carries `param`. Null when the dialog cannot be created.
    virtual HWND AddRollupPage(HINSTANCE hInst, const MCHAR* dlgTemplate, DLGPROC dlgProc, const MCHAR* title,
                               LPARAM param = 0, DWORD flags = 0, int category = ROLLUP_CAT_STANDARD) = 0;
    virtual void DeleteRollupPage(HWND hRollup) = 0;

    // ---- progress bar ----
    // Shows the progress bar with `title`; `fn` (when given) is called once with `arg`.
    virtual BOOL ProgressStart(const MCHAR* title, BOOL dispBar = TRUE, LPTHREAD_START_ROUTINE fn = nullptr,
                               LPVOID arg = nullptr) = 0;
    virtual void ProgressUpdate(int pct, BOOL showPct = TRUE, const MCHAR* title = nullptr) = 0;
    virtual void ProgressEnd() = 0;
    // Whether the user asked to cancel (Esc); the flag stays until SetCancel(FALSE).
    virtual BOOL GetCancel() = 0;
    virtual void SetCancel(BOOL sw) = 0;
};

class IObjParam : public Interface {};

// The host's interface, or null when no host has installed one.
Interface* GetCOREInterface();
// Host side: installs (or, with null, removes) the interface.
void SetCOREInterface(Interface* ip);

// The scene's frame rate in frames per second (30 until set).
int GetFrameRate();
// Sets the frame rate; values below 1 become 1 and above 4800 become 4800.
void SetFrameRate(int rate);
// Ticks per frame: 4800 / frame rate (integer division).
int GetTicksPerFrame();

// The scene's system unit, global as in the host: one scene unit is `scale` units of a unit
// type. Until set it is one centimetre (the unit the fluid's factory gravity of 981 is in).
constexpr int UNITS_INCHES = 0;
constexpr int UNITS_FEET = 1;
constexpr int UNITS_MILES = 2;
constexpr int UNITS_MILLIMETERS = 3;
constexpr int UNITS_CENTIMETERS = 4;
constexpr int UNITS_METERS = 5;
constexpr int UNITS_KILOMETERS = 6;
// How many units of `type` one scene unit is (GetMasterScale(UNITS_METERS) is 0.01 in a
// centimetre scene); 1 for an unknown type.
double GetMasterScale(int type);
// Sets the system unit: one scene unit is `scale` units of `type`. An unknown type or a scale
// that is not positive and finite is ignored.
void SetMasterUnitInfo(int type, double scale);
// The system unit as set.
void GetMasterUnitInfo(int* type, double* scale);
