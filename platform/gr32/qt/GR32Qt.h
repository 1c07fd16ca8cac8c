// Qt peers of the 32-bit bitmap library's controls (TImage32, TImgView32).
#pragma once

namespace gr32qt {

// Registers the peers with the forms library's Qt backend; InitVclQt must have run.
void InitGr32Qt();

} // namespace gr32qt
