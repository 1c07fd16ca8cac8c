// The image view model: layers, the current layer, the selection, update counting.
// Non-visual: a Qt widget (later) draws what these members hold.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "../rtl/Classes.h"
#include "../rtl/Graphics.h"
#include "IEBitmap.h"
#include "IEMask.h"

namespace pictor {

class TPictorIO;
class TPictorProc;

enum TIEUpdateReason { ieurDefault, ieurImageEdited, ieurLayers, ieurSelection, ieurZoom };

class TIELayer : public TObject {
public:
    TIELayer();                                // with an empty ie24RGB bitmap
    explicit TIELayer(std::unique_ptr<TIEBitmap> bitmap); // null allowed (a layer without bitmap)
    ~TIELayer() override;
    TIEBitmap* Bitmap() const { return fBitmap.get(); }
    void SetBitmap(std::unique_ptr<TIEBitmap> bitmap) { fBitmap = std::move(bitmap); }
    std::unique_ptr<TIEBitmap> ReleaseBitmap() { return std::move(fBitmap); }
    int Width() const;
    int Height() const;

    std::string Name;
    int PosX = 0, PosY = 0;
    double Opacity = 1.0;        // 0..1
    bool Visible = true;
    TIERenderOperation Operation = ielNormal;
    std::string BlendKey;        // PSD blend key read for an operation we do not know ("" otherwise)
    bool Selected = false;
    bool Locked = false;

private:
    std::unique_ptr<TIEBitmap> fBitmap;
};

// The base of the views: background, update reason, update and image-change notifications.
class TIEView : public rtl::TComponent {
public:
    explicit TIEView(rtl::TComponent* owner = nullptr) : rtl::TComponent(owner) {}
    rtl::TColor Background = rtl::clBlack;
    TIEUpdateReason UpdateReason = ieurDefault;
    // Repaint request; counted so tests can see it.
    virtual void Update();
    // Tells listeners the image changed; the only place OnImageChange fires.
    virtual void ImageChange();
    int UpdateCount() const { return fUpdateCount; }
    int ImageChangeCount() const { return fImageChangeCount; }
    rtl::TNotifyEvent OnImageChange;
private:
    int fUpdateCount = 0;
    int fImageChangeCount = 0;
};

class TPictorView : public TIEView {
public:
    explicit TPictorView(rtl::TComponent* owner = nullptr);
    ~TPictorView() override;

    // Layers: layer 0 is the background layer; a new view has one empty layer.
    int LayersCount() const { return fLayers.Count(); }
    TIELayer* Layers(int i) const { return fLayers.Items(i); }
    int LayersAdd(std::unique_ptr<TIEBitmap> bitmap); // appends and makes it current
    int LayersInsert(int index, std::unique_ptr<TIEBitmap> bitmap);
    void LayersRemove(int index);                     // the last layer cannot go: it is emptied
    void LayersClear();                               // back to one empty layer
    void LayersMove(int from, int to);
    // Takes over the layers of another list (used by file loading; swap on success).
    void LayersReplace(std::vector<std::unique_ptr<TIELayer>> layers, int current);
    int LayersCurrent() const { return fCurrent; }
    void SetLayersCurrent(int index);
    TIELayer* CurrentLayer() const;

    // The current layer's bitmap (may be null).
    TIEBitmap* IEBitmap() const;
    // False when the current layer holds no bitmap.
    bool IEBitmapValid() const;

    // Selection. SelectionMask is at the current layer's size and empty whenever nothing is selected.
    bool Selected() const { return fSelected; }
    TIEMask* SelectionMask();
    int SelectionMaskDepth = 8; // 1 or 8
    const std::vector<TPoint>& GetPolySelArray() const { return fPolySel; }
    int GetPolySelCount() const { return static_cast<int>(fPolySel.size()); }
    void SelectRect(int x1, int y1, int x2, int y2);    // inclusive corners, clipped
    void SelectPolygon(const std::vector<TPoint>& pts); // filled by the even-odd rule
    void SelectMask(const TIEMask& mask);               // takes a copy at the layer's size
    void Deselect();

    // Off once a format only the full pack shows (palette, 16-bit, float, CMYK, Lab) is used.
    bool LegacyBitmap = true;

    TPictorIO& IO();
    TPictorProc& Proc();

private:
    void FitMask();
    rtl::TObjectList<TIELayer> fLayers;
    int fCurrent = 0;
    bool fSelected = false;
    TIEMask fMask;
    std::vector<TPoint> fPolySel;
    std::unique_ptr<TPictorIO> fIO;
    std::unique_ptr<TPictorProc> fProc;
};

} // namespace pictor
