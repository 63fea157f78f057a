#pragma once

// The nine value messages of the wire schema.
#include "korvel/sdk/BoolValue.h"
#include "korvel/sdk/BoolValueList.h"
#include "korvel/sdk/ByteValueList.h"
#include "korvel/sdk/IntValue.h"
#include "korvel/sdk/IntValueList.h"
#include "korvel/sdk/LongValue.h"
#include "korvel/sdk/LongValueList.h"
#include "korvel/sdk/StringValue.h"
#include "korvel/sdk/StringValueList.h"
