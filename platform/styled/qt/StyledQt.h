// Qt peers of the styled controls (TscExPanel).
#pragma once

namespace styledqt {

// Registers the peers with the forms library's Qt backend; InitVclQt must have run.
void InitStyledQt();

} // namespace styledqt
