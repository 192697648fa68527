// Text records: the field-list writer and the free-format reader.
#pragma once

#include "io/field_list.hpp"
#include "io/free_format.hpp"
