#pragma once
// Builders of parameter definitions for the maps' block descriptors.
#include <utility>

#include "platform/max/iparamb2.h"

namespace pfxmap {

// An int parameter (not animatable) with a range and a control.
inline ParamDef intParam(ParamID id, const MCHAR* name, int def, int lo, int hi, ParamUI ui) {
    ParamDef p;
    p.id = id;
    p.name = name;
    p.type = TYPE_INT;
    p.def = PB2Value::Int(def);
    p.hasRange = true;
    p.rangeMin = PB2Value::Int(lo);
    p.rangeMax = PB2Value::Int(hi);
    p.ui = std::move(ui);
    return p;
}

// An animatable float parameter with a range and a float spinner (edit and spinner ids, step).
inline ParamDef floatParam(ParamID id, const MCHAR* name, float def, float lo, float hi, int edit, int spin,
                           float step) {
    ParamDef p;
    p.id = id;
    p.name = name;
    p.type = TYPE_FLOAT;
    p.flags = P_ANIMATABLE;
    p.def = PB2Value::Float(def);
    p.hasRange = true;
    p.rangeMin = PB2Value::Float(lo);
    p.rangeMax = PB2Value::Float(hi);
    p.ui.type = TYPE_SPINNER;
    p.ui.ctrlIds = {edit, spin};
    p.ui.editType = EDITTYPE_FLOAT;
    p.ui.step = step;
    return p;
}

// A combo box whose items are `count` strings from `firstString`, standing for 0..count-1.
inline ParamUI comboUI(int ctrl, int firstString, int count) {
    ParamUI ui;
    ui.type = TYPE_INT_COMBOBOX;
    ui.ctrlIds = {ctrl};
    for (int i = 0; i < count; ++i) {
        ui.itemStrings.push_back(firstString + i);
        ui.itemValues.push_back(i);
    }
    return ui;
}

// An integer spinner with step 1.
inline ParamUI intSpinnerUI(int edit, int spin) {
    ParamUI ui;
    ui.type = TYPE_SPINNER;
    ui.ctrlIds = {edit, spin};
    ui.editType = EDITTYPE_INT;
    ui.step = 1.f;
    return ui;
}

// An animatable RGBA colour with a colour swatch.
inline ParamDef colourParam(ParamID id, const MCHAR* name, float r, float g, float b, int swatch) {
    ParamDef p;
    p.id = id;
    p.name = name;
    p.type = TYPE_RGBA;
    p.flags = P_ANIMATABLE;
    p.def = PB2Value::Rgba(r, g, b);
    p.ui.type = TYPE_COLORSWATCH;
    p.ui.ctrlIds = {swatch};
    return p;
}

// A bool (not animatable) with a check box.
inline ParamDef boolParam(ParamID id, const MCHAR* name, bool def, int check) {
    ParamDef p;
    p.id = id;
    p.name = name;
    p.type = TYPE_BOOL;
    p.def = PB2Value::Bool(def);
    p.ui.type = TYPE_SINGLECHECKBOX;
    p.ui.ctrlIds = {check};
    return p;
}

// A texture-map slot with a map button.
inline ParamDef mapParam(ParamID id, const MCHAR* name, int button) {
    ParamDef p;
    p.id = id;
    p.name = name;
    p.type = TYPE_TEXMAP;
    p.ui.type = TYPE_TEXMAPBUTTON;
    p.ui.ctrlIds = {button};
    return p;
}

}  // namespace pfxmap
