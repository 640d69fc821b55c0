export { ToolCallCard, type ToolCallCardProps } from './ToolCallCard';
export { TOOL_DISPLAY_NAMES, toolDisplayName } from './toolNames';
export { formatToolInput, formatToolResult, truncateText, hexWithAlpha } from './formatters';
export { ChevronDownIcon, ChevronUpIcon, SpinnerIcon, ToolErrorIcon, ToolIcon } from './icons';
