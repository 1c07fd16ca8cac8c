/*
 * Builds the about dialog in code: a fixed dialog centred on the screen, an image filled from JPEG
 * artwork built into the program, and an OK button that is created but hidden. The image starts at
 * a preset size and takes the decoded picture's size once it reads; if reading throws, the image
 * stays empty.
 */
#include "About.h"

#include <memory>

#include "SnipvexArt.h"
#include "platform/pictor/IEBitmap.h"
#include "platform/pictor/PictorIO.h"

namespace snipvex {

TAboutBox* AboutBox = nullptr;

TAboutBox::TAboutBox(rtl::TComponent* owner) : vcl::TForm(owner) {
    Name = "AboutBox";
    SetCaption("About");
    BorderStyle = vcl::bsDialog;
    Position = vcl::poScreenCenter;
    SetColor(static_cast<rtl::TColor>(6311741));
    Font.Name = "MS Sans Serif";
    SetIcon(AboutIcon());
    SetClientWidth(640);
    SetClientHeight(367);
    imgMainImage = new vcl::TImage(this);
    imgMainImage->Name = "imgMainImage";
    imgMainImage->SetParent(this);
    imgMainImage->AutoSize = true;
    imgMainImage->SetBounds(0, 1, 646, 367);
    const TAboutPicture pic = AboutPicture();
    try {
        std::unique_ptr<pictor::TIEBitmap> jpeg = pictor::io::ReadJPEG(pic.Data, pic.Size, false);
        rtl::TBitmap bmp;
        jpeg->CopyToTBitmap(bmp);
        imgMainImage->Picture()->SetGraphic(&bmp);
        // The preset 646 by 367 bounds are replaced by the decoded bitmap's own width and height.
        imgMainImage->SetBounds(0, 1, bmp.Width(), bmp.Height());
    } catch (const std::exception&) {
        // Artwork only: the box still opens and closes without its picture.
    }
    OKButton = new vcl::TButton(this);
    OKButton->Name = "OKButton";
    OKButton->SetParent(this);
    OKButton->SetCaption("OK");
    OKButton->Default = true;
    OKButton->ModalResult = vcl::mrOk;
    // The top of 380 lies past the client height of 367.
    OKButton->SetBounds(282, 380, 75, 25);
    OKButton->SetVisible(false);
}

} // namespace snipvex
