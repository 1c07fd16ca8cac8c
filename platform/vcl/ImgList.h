// Image lists: pictures of one size kept by index (tool bars, menus).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Controls.h"

namespace vcl {

class TImageList : public TComponent {
public:
    explicit TImageList(TComponent* owner = nullptr) : TComponent(owner) {}
    ~TImageList() override;
    int Width = 16;
    int Height = 16;
    int Count() const { return static_cast<int>(fImages.size()); }
    // Adds a copy cut or padded to Width x Height; returns its index.
    int Add(const TBitmap& image);
    void Delete(int index);
    void Clear() { fImages.clear(); Changed(); }
    // Copies image index into bitmap (sized to the list); false for a bad index.
    bool GetBitmap(int index, TBitmap& bitmap) const;
    void Draw(TCanvas& canvas, int x, int y, int index) const;
    TNotifyEvent OnChange;
private:
    void Changed() { OnChange(this); }
    std::vector<std::unique_ptr<TBitmap>> fImages;
};

} // namespace vcl
