// Internal to the library: whether a seed has been set (start-up keeps it).
#pragma once

bool kelva_seed_fixed();
