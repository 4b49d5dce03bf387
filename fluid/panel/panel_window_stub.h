#pragma once
// Placeholder records of the panel calls, kept until the panel window is built (the panel
// replaces panel_window_stub.cpp and this header). Tests of the plug-in's entry points read them.
struct PanelStubRecord {
    int opens = 0;
    int destroys = 0;
    int closes = 0;
    bool open = false;  // openPanel was called and neither destroyPanel nor closePanel since
};

PanelStubRecord panelStubRecord();
void resetPanelStubRecord();
