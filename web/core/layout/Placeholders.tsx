// The three pieces of the main layout, under the name the root's tests mock.
export { TabBar } from './TabBar';
export { ZorvRoster } from './ZorvRoster';
export { MainContent, type MainContentProps } from './MainContent';
