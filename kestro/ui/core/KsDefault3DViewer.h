#pragma once

// The host setting "Default_3D_Viewer" (integer at the root of the
// application settings): which viewer is offered for a sensor with more than
// one vertical channel. The host's preferences page writes it; the plugin
// core reads it when it builds a sensor controller and when a window is
// requested. One mapping for both sides, matching the page's labels:
//   0 "3D viewer"  offers the 3D viewer,
//   1 "2D matrix"  offers the 2D matrix,
//   2 "Disabled"   offers neither.
// A stored value outside 0 to 2 counts as the default (the page shows the
// first item for it). Free of Qt so any library can include it.
struct KsDefault3DViewer
{
    static constexpr const char* SettingKey = "Default_3D_Viewer";

    enum eViewer : int
    {
        eViewer3D = 0,
        eMatrix2D = 1,
        eDisabled = 2
    };

    static constexpr int DefaultValue = eViewer3D;

    static constexpr int Normalized(int aValue)
    {
        return aValue >= eViewer3D && aValue <= eDisabled ? aValue : DefaultValue;
    }
    static constexpr bool Offers3DViewer(int aValue) { return Normalized(aValue) == eViewer3D; }
    static constexpr bool Offers2DMatrix(int aValue) { return Normalized(aValue) == eMatrix2D; }
};
