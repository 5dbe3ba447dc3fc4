#pragma once
// Placeholder for the tag and MPEG engine.
