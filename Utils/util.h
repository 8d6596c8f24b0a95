#pragma once
// Chief header of the service core.
#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/config_records.h"
#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "Utils/random.h"
#include "Utils/strings.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"
#include "Utils/x509_fields.h"
