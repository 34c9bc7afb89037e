#pragma once
// A core header that includes nothing of the features.
