#pragma once

namespace Korvale::Test {

// How long a test waits for a state it expects (QTRY_*_WITH_TIMEOUT): enough for a slow, busy
// machine under the sanitizers. A test that passes never waits it out.
inline constexpr int Patience = 60000;

} // namespace Korvale::Test
