#pragma once
// Every property kind the atom classes declare their layouts with.

#include "mp4kit/mp4property.h"
#include "mp4kit/mp4property_bytes.h"
#include "mp4kit/mp4property_descriptor.h"
#include "mp4kit/mp4property_enum.h"
#include "mp4kit/mp4property_string.h"
#include "mp4kit/mp4property_table.h"
