// What the memory area offers the rest of the front end.
export { BlockBrowser, type BlockBrowserProps } from './BlockBrowser';
export { BlockContentViewer } from './BlockContentViewer';
export {
  getBlockTypeBadgeClasses,
  getBlockTypeBorderClass,
  getBlockTypeRingClass,
  BLOCK_TYPE_COLORS,
  MEMORY_SOURCE_COLORS,
} from './colors';
export { ContextSectionsPanel, getContextSectionData, type ContextSection, type ContextPreview } from './ContextSectionsPanel';
export { formatBalanceShort, formatTokenCount, formatVoiceModel, getModelModeLabel, getMoodEmoji } from './format';
